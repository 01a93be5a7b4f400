#pragma once
// Reading a Resolve project's database (its folder's Project.db) without any risk of changing it:
// the layout Montaro understands, the project's name, version, identity and media paths, and its
// working folders. The file may come from another PC: it is opened read-only and distrusted.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::resolve {

// The project's tables Montaro reads or writes. Only these names ever reach SQL.
enum class ProjectTable {
  sm_project,
  bt_video_info,
  bt_audio_info,
  sm2_ti_item,
  sm_config,
  bt_lockable_blob,
};
std::string_view table_name(ProjectTable table);

// No value of a project database read here may be longer than this.
inline constexpr int k_project_value_limit = 64 * 1024 * 1024;

// Read-only, never creating, waiting up to 5 s for another program's write lock.
base::Result<sqlite::Db> open_project_db_read_only(const std::filesystem::path& file);

// The table's column names in its order; none for a table that doesn't exist.
base::Result<std::vector<std::string>> table_columns(sqlite::Db& db, ProjectTable table);

// The columns read here all exist, and there is one project row.
base::Status check_project_layout(sqlite::Db& db);

struct ProjectSummary {
  std::string project_name;           // empty when NULL
  std::int64_t project_version = -1;  // -1 when NULL
  std::string sys_id;                 // trimmed; empty when NULL
  std::set<std::string> timeline_paths;
  std::set<std::string> media_pool_paths;  // "folder\name" of each media record naming both
};
base::Result<ProjectSummary> project_summary(const std::filesystem::path& file);
// The same over a connection already open, which must be distrusted as the file's would be.
base::Result<ProjectSummary> project_summary(sqlite::Db& db);

// The working folders by their field number (37, 39, 40, 124), from the settings record.
base::Result<std::map<std::uint64_t, std::string>> project_working_folders(
    const std::filesystem::path& file);
base::Result<std::map<std::uint64_t, std::string>> project_working_folders(sqlite::Db& db);

// A text column read strictly: stored as text and valid UTF-8.
base::Result<std::string> column_utf8(const sqlite::Statement& statement, int column);

}  // namespace montaro::resolve
