/*
 * Fills one Asset from a catalog entry, its share and this PC's disk. The path alone gives the
 * name, kind and automatic tag, while the two lookups on disk set `here` and `thumb`. Nothing is
 * kept between calls, so a file that comes or goes shows at the next listing.
 */
#include "app/assets/asset_entry.hpp"

#include <sys/stat.h>

#include "app/assets/tag_text.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/shares/media_kind.hpp"
#include "app/shares/thumb_folders.hpp"
#include "base/beneath.hpp"

namespace montaro::assets {

namespace {

// The thumbnail is named by the content hash, so files with the same contents share one. Any
// failure of stat counts as no thumbnail.
bool thumb_is_here(const std::filesystem::path& thumb_folder, const std::string& blake3) {
  struct stat info {};
  return ::stat((thumb_folder / shares::thumb_name(blake3)).c_str(), &info) == 0;
}

}  // namespace

Asset asset_of(const AssetShare& share, const shares::CatalogItem& entry,
               const std::filesystem::path& thumb_folder, const std::set<std::string>* tags) {
  Asset asset;
  asset.doc_id = share.doc_id;
  asset.folder_name = share.announcement.folder_name;
  asset.path = entry.path;
  asset.name = std::string(base::split_parent(entry.path).second);
  asset.size = entry.size;
  asset.modified_ms = entry.modified_ms;
  asset.blake3 = entry.blake3;
  asset.kind = std::string(shares::media_kind_text(shares::media_kind(entry.path)));
  // Set before the tags, which take it as their first entry even when the file has none of its
  // own.
  asset.auto_tag = auto_tag(entry.path);
  asset.tags =
      auto_tag_first(asset.auto_tag, tags ? std::vector<std::string>(tags->begin(), tags->end())
                                          : std::vector<std::string>{});
  asset.here = pulls::find_local_file(share.folders, entry).has_value();
  asset.thumb = thumb_is_here(thumb_folder, entry.blake3);
  asset.mine = share.mine;
  asset.owner_email = share.owner_email;
  return asset;
}

// When two members list the same device id, the earlier member in the list wins.
std::string owner_email_of(const std::vector<server::Member>& members, std::int64_t device_id) {
  for (const server::Member& member : members) {
    for (const server::Device& device : member.devices) {
      if (device.id.value == device_id) return member.user.email;
    }
  }
  return {};
}

}  // namespace montaro::assets
