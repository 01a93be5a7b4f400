#pragma once
// Resolve project databases made for tests and benchmarks: the tables and columns Montaro reads,
// with media records, settings and markers laid out byte by byte here, apart from the readers and
// writers under test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace montaro::resolve::testing {

struct FixtureClip {
  std::optional<std::string> folder;
  std::optional<std::string> file_name;
  bool compressed = false;  // the payload stored as a zstd frame
};

struct FixtureMarker {
  std::int64_t frame = 0;
  std::string note;
  std::string name;  // "Flag 07" for one Montaro wrote
  unsigned colour = 0;
};

// One BtLockableBlob row holding a clip's markers.
struct FixtureMarkerRow {
  std::string owner;  // BlobOwner, the clip's Sm2MpMedia_id (writers' layout only)
  std::vector<FixtureMarker> markers;
};

enum class FixtureLayout {
  // The tables and columns the readers of a project use, and nothing more.
  readers,
  // Also what the writers of a copy touch: the media pool's clips (Sm2MpMedia, with a column
  // holding REAL values), marker rows with their type, map, owner and saved time, the marker map,
  // SM_Project.ProjectAgeInMs; and an index, a view and a trigger as a project's file may bring.
  // The trigger adds 1 to SM_Project.Locked whenever a MediaFilePath is updated, so a connection
  // that lets it run changes a row nobody asked to change.
  writers,
};

struct ProjectFixture {
  FixtureLayout layout = FixtureLayout::readers;
  std::optional<std::string> name = std::string("Episode 1");
  std::optional<std::int64_t> version = 12;
  std::optional<std::string> sys_id = std::string("5d1c0f6e-2a7b-4c11-9e0a-6f2b8d3e4a10");
  std::vector<FixtureClip> video;
  std::vector<FixtureClip> audio;
  std::vector<std::string> timeline_paths;  // one Sm2TiItem row each
  // The working-folder record's fields, in order; a number may repeat.
  std::vector<std::pair<std::uint64_t, std::string>> working_folders = {{37, "D:\\Cache"},
                                                                        {39, "D:\\Gallery"}};
  // One BtLockableBlob row per entry, with the id "m" and its index.
  std::vector<FixtureMarkerRow> markers;
  // Writers' layout only: one Sm2MpMedia row per id, and the project's age.
  std::vector<std::string> media_pool;
  std::optional<std::int64_t> age_ms = 86'400'000;
};

// The fixture's one marker map row (writers' layout), and the type of every marker row.
inline constexpr std::string_view k_fixture_marker_map = "a3e5c7f0-51d4-4b8e-9c2a-0d6f1e7b3c95";
inline constexpr std::string_view k_fixture_marker_type = "Sm2MpItemLockableBlob";
// The saved time of marker row i is this plus i.
inline constexpr std::int64_t k_fixture_saved_time = 1'700'000'000'000;

// A new database at `file` (which must not exist) with every table, in one transaction.
base::Status write_project_db(const std::filesystem::path& file, const ProjectFixture& project);

// Runs the SQL on a fixture's file as a tool would, but with the file's triggers off (the writers'
// layout has one), so that the SQL is all that changes.
base::Status change_project_db(const std::filesystem::path& file, std::string_view sql);
// Bytes as an SQL blob literal, x'...'.
std::string sql_blob(std::string_view bytes);

// The bytes of the blobs, for tests that put them in by hand.
std::string media_record_bytes(const FixtureClip& clip);
std::string setup_blob_bytes(
    const std::vector<std::pair<std::uint64_t, std::string>>& working_folders);
std::string marker_record_bytes(const FixtureMarker& marker);
std::string marker_blob_bytes(const std::vector<FixtureMarker>& markers);

}  // namespace montaro::resolve::testing
