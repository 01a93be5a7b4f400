#pragma once
// Which files of a new publish changed content since the previous one, for its activity entry.

#include <map>
#include <string>
#include <vector>

#include "engine/blobs/snapshot.hpp"

namespace montaro::shares {

// The paths of `files`, in order, that `previous` (path → BLAKE3) holds with another BLAKE3;
// new paths and unchanged ones are left out.
std::vector<std::string> changed_files(const std::vector<engine::blobs::FileEntry>& files,
                                       const std::map<std::string, std::string>& previous);

}  // namespace montaro::shares
