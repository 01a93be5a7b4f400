/*
 * Builds the thumbnail paths and names by joining text; it checks nothing, so callers check a hash
 * before thumb_name turns it into a file name.
 */
#include "app/shares/thumb_folders.hpp"

#include <string>

namespace montaro::shares {

std::filesystem::path thumbs_folder(const std::filesystem::path& data_folder, std::int64_t share_id) {
  return data_folder / "thumbs" / std::to_string(share_id);
}

std::filesystem::path thumb_cache_folder(const std::filesystem::path& data_folder) {
  return data_folder / "thumbcache";
}

std::string thumb_name(std::string_view blake3) { return std::string(blake3) + ".png"; }

}  // namespace montaro::shares
