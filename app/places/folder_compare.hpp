#pragma once
// How much of a shared folder's file list a folder on this PC already holds, by size and SHA-256.
// Blocking: callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/blobs/snapshot.hpp"

namespace montaro::places {

struct LocalMatch {
  std::uint64_t matched = 0;  // same size and SHA-256
  std::uint64_t differ = 0;   // same size, but the SHA-256 differs, can't be made or isn't listed
};

// Files missing from the folder, of another size, or listed under a path that is not a plain
// relative one count in neither; only files of the listed size are hashed. Never fails.
LocalMatch compare_local_folder(const std::vector<engine::blobs::FileEntry>& files,
                                const std::filesystem::path& folder);

}  // namespace montaro::places
