#pragma once
// Resolve project databases made for tests and benchmarks: the tables and columns Montaro reads,
// with media records, settings and markers laid out byte by byte here, apart from the readers and
// writers under test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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

struct ProjectFixture {
  std::optional<std::string> name = std::string("Episode 1");
  std::optional<std::int64_t> version = 12;
  std::optional<std::string> sys_id = std::string("5d1c0f6e-2a7b-4c11-9e0a-6f2b8d3e4a10");
  std::vector<FixtureClip> video;
  std::vector<FixtureClip> audio;
  std::vector<std::string> timeline_paths;  // one Sm2TiItem row each
  // The working-folder record's fields, in order; a number may repeat.
  std::vector<std::pair<std::uint64_t, std::string>> working_folders = {{37, "D:\\Cache"},
                                                                        {39, "D:\\Gallery"}};
  // One BtLockableBlob row per entry, holding that clip's markers.
  std::vector<std::vector<FixtureMarker>> markers;
};

// A new database at `file` (which must not exist) with every table, in one transaction.
base::Status write_project_db(const std::filesystem::path& file, const ProjectFixture& project);

// The bytes of the blobs, for tests that put them in by hand.
std::string media_record_bytes(const FixtureClip& clip);
std::string setup_blob_bytes(
    const std::vector<std::pair<std::uint64_t, std::string>>& working_folders);
std::string marker_blob_bytes(const std::vector<FixtureMarker>& markers);

}  // namespace montaro::resolve::testing
