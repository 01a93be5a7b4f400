/*
 * Narrows a catalog to the hashes worth asking for, testing the kind first, then the hash and
 * repeats, and looking in the cache folder last.
 */
#include "app/shares/thumb_wanted.hpp"

#include <set>
#include <system_error>

#include "app/shares/media_kind.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_names.hpp"

namespace montaro::shares {

std::vector<std::string> missing_thumbs(const std::vector<CatalogItem>& catalog,
                                        const std::filesystem::path& cache_folder) {
  std::vector<std::string> hashes;
  std::set<std::string> seen;
  for (const CatalogItem& item : catalog) {
    const MediaKind kind = media_kind(item.path);
    if (kind != MediaKind::video && kind != MediaKind::image) continue;
    // The hash is checked before it goes into seen or into a file name.
    if (!is_thumb_hash(item.blake3) || !seen.insert(item.blake3).second) continue;
    // With ec the lookup does not throw; an error other than absence yields a type other than
    // not_found, so that file counts as present.
    std::error_code ec;
    // Anything standing under the name counts as present: nothing is fetched over it.
    if (std::filesystem::symlink_status(cache_folder / thumb_name(item.blake3), ec).type() !=
        std::filesystem::file_type::not_found)
      continue;
    hashes.push_back(item.blake3);
  }
  return hashes;
}

}  // namespace montaro::shares
