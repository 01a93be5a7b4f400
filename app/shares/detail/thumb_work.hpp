#pragma once
// The two filters of the thumbnail stage: which files of a snapshot get a thumbnail, and which
// of those still need one made.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/blobs/snapshot.hpp"

namespace montaro::shares::detail {

// One file to thumbnail: its content hash (the PNG's name) and where it is on this PC.
struct ThumbItem {
  std::string blake3;
  std::filesystem::path file;
  bool operator==(const ThumbItem&) const = default;
};

// The pictures and videos of `files`, in order, under `folder`. A hash that is not 64 hex
// digits never becomes a file name.
std::vector<ThumbItem> thumb_candidates(const std::vector<engine::blobs::FileEntry>& files,
                                        const std::filesystem::path& folder);

// The candidates, in order, whose PNG cannot be looked up in `thumbs` and that never failed.
std::vector<ThumbItem> thumb_work_list(const std::vector<ThumbItem>& candidates,
                                       const std::filesystem::path& thumbs,
                                       const std::set<std::string>& failed);

}  // namespace montaro::shares::detail
