#pragma once
// Keeping this PC's own data folder (its node key, its database) out of every share.

#include <filesystem>

namespace montaro::shares {

// True when the folder is the data folder, lies inside it or contains it, both with symbolic
// links resolved and compared component by component. A folder that can't be resolved counts
// as overlapping, so a failed check never lets a folder through. Reads the file system.
bool overlaps_data_folder(const std::filesystem::path& folder,
                          const std::filesystem::path& data_folder);

}  // namespace montaro::shares
