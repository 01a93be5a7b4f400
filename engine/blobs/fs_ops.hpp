#pragma once
// The engine's file-system operations that other subsystems call: listing a folder's files,
// what a publish leaves out, clearing a download's staging folder, and counting blob data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::engine::blobs {

struct WalkEntry {
  std::string relative;  // "/"-joined below the folder
  std::filesystem::path full;
  // Read while listing (links are never listed, so this is the file's own metadata).
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::int64_t mtime_nsec = 0;
  bool has_metadata = false;
  // False for a pipe, socket or device: listed, but not a file anyone can fetch.
  bool regular = false;
};

// Every file below the folder, links neither followed nor listed, sorted by relative path (bytes),
// then full path. The first error anywhere ends the listing.
base::Result<std::vector<WalkEntry>> walk_folder(const std::filesystem::path& folder);
inline base::Result<std::vector<WalkEntry>> walk_folder_files(const std::filesystem::path& folder) {
  return walk_folder(folder);
}

// False for anything inside or named ".montaro-*" and for "desktop.ini" in any case.
bool is_publishable(std::string_view relative);

// Whether the file's drive has no seek penalty (not a rotating disk). Failures answer false.
bool is_solid_state(const std::filesystem::path& full);

// Removes a download's staging folder, then its ".montaro-partial" parent when that is empty.
void remove_partial_folder(const std::filesystem::path& path);

// Whether both paths, resolved to their canonical form, lie on the same file system. Fails with
// the path that did not resolve, caused by the system error.
base::Result<bool> same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// The bytes an unprivileged writer may still put on the file system that holds `path` (quota
// aside); none when the system can't tell.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

// Writes everything waiting for the file system that holds `path` to its disk.
base::Status sync_file_system(const std::filesystem::path& path);

// Bytes in files named "*.data" below the folder; unreadable entries are skipped.
std::uint64_t data_file_bytes(const std::filesystem::path& folder);

}  // namespace montaro::engine::blobs
