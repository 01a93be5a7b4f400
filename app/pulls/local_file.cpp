// The lookup of one catalog file among folders, apart from the application state, so the fuzz
// target of the path check can run it alone.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

#include "app/pulls/local_copies.hpp"
#include "base/beneath.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::pulls {

std::optional<std::filesystem::path> find_local_file(
    const std::vector<std::filesystem::path>& folders, const shares::CatalogItem& item) {
  if (!engine::blobs::safe_relative_path(item.path)) return std::nullopt;
  const auto [parent, leaf_view] = base::split_parent(item.path);
  const std::string leaf(leaf_view);
  for (const std::filesystem::path& folder : folders) {
    // Reached beneath the folder without following a link: a link inside the share, on the way
    // or at the end, never makes a file elsewhere count as the share's.
    auto root = base::open_folder(folder);
    if (!root) continue;
    auto at = base::open_folder_beneath(root->get(), parent);
    if (!at) continue;
    struct stat st {};
    if (::fstatat(at->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (static_cast<std::uint64_t>(st.st_size) == item.size) return folder / item.path;
  }
  return std::nullopt;
}

}  // namespace montaro::pulls
