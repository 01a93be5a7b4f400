/*
 * Looks each path up in the earlier hashes and compares the two as text; a path that only the
 * earlier map holds is not reported.
 */
#include "app/shares/changed_files.hpp"

namespace montaro::shares {

std::vector<std::string> changed_files(const std::vector<engine::blobs::FileEntry>& files,
                                       const std::map<std::string, std::string>& previous) {
  std::vector<std::string> changed;
  for (const auto& file : files) {
    auto it = previous.find(file.path);
    if (it != previous.end() && it->second != file.blake3) changed.push_back(file.path);
  }
  return changed;
}

}  // namespace montaro::shares
