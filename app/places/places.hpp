#pragma once
// Where each shared folder of a workspace lives on this PC: the rows of `folder_places`, the
// place a shared folder without one would get, and a project's downloaded folders.
//
// The functions that take a connection expect the caller to hold the database lock; those that
// take the state take it themselves and must be called without it. Those that ask the service
// block, and run on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/records.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::places {

inline constexpr std::string_view k_workspace_not_yours = "That workspace is not available to you.";
inline constexpr std::string_view k_no_longer_shared = "That folder is no longer shared with you.";

// Records the place of a shared folder, `how` being "download", "located" or "moved"; a pair that
// has a place gets the new one, with the time of this write on `clock`.
base::Status upsert_folder_place(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                                 std::string_view dest, std::string_view how,
                                 const base::Clock& clock = base::system_clock());

// Drops a place that only a download which never brought a file had recorded at `dest`, once no
// download of the folder is left: the next download then goes where the user now chooses instead
// of into a folder that never held anything of it.
base::Status forget_unearned_place(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                                   std::string_view dest);

// The recorded place, as it was written; none without a row.
base::Result<std::optional<std::string>> folder_place_dest(sqlite::Db& db, std::int64_t workspace,
                                                           std::string_view doc_id);

// One place as the page lists it.
struct PlaceRecord {
  std::string doc_id;
  std::string path;
  std::string how;
  bool exists = false;  // `path` is a folder, links followed
};
constexpr auto json_record(const PlaceRecord*) {
  return json::record<PlaceRecord>("PlaceRecord", json::field("docId", &PlaceRecord::doc_id),
                                   json::field("path", &PlaceRecord::path),
                                   json::field("how", &PlaceRecord::how),
                                   json::field("exists", &PlaceRecord::exists));
}

// The workspace's places in the order the database gives them; a row that is not text is left
// out.
base::Result<std::vector<PlaceRecord>> workspace_places(sqlite::Db& db, std::int64_t workspace);

// The downloaded (not located) folders of the project's shared folders that exist, are no links
// and lie outside `project_folder` when it is given; in row order.
std::vector<std::filesystem::path> workspace_folder_places(
    core::AppState& state, std::int64_t workspace, const std::vector<server::Doc>& docs,
    const std::optional<std::string>& project,
    const std::optional<std::filesystem::path>& project_folder);

// The folder of one person's project versions inside a project's folder.
std::filesystem::path versions_folder_path(const std::filesystem::path& folder,
                                           std::string_view person);

}  // namespace montaro::places
