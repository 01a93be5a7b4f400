/*
 * Turns the files named for a drag into paths on this PC and at most one picture. The documents
 * are first indexed by id as parsed announcements. Each item is then looked up in that index, in
 * the announcement's catalog and through the caller's `local_copy`, and drops out at the first
 * step that finds nothing.
 */
#include "app/assets/drag_list.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "app/documents/documents.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_names.hpp"

namespace montaro::assets {
namespace {

std::map<std::string, shares::ShareAnnouncement, std::less<>> drag_announcements(
    const std::vector<server::Doc>& docs) {
  std::map<std::string, shares::ShareAnnouncement, std::less<>> index;
  for (const server::Doc& doc : docs) {
    // An id is taken only once a body has been read under it, so an unreadable document leaves its
    // place to a later one with the same id.
    if (!doc.id.starts_with(documents::k_share_doc_prefix) || index.contains(doc.id)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (announcement) index.emplace(doc.id, std::move(announcement).value());
  }
  return index;
}

// The hash comes from another PC: only a well-formed one names a file, and only a regular file
// (not a link planted under the name) is taken.
std::optional<std::filesystem::path> drag_thumbnail(const shares::CatalogItem& item,
                                                    const std::filesystem::path& thumb_cache) {
  if (!shares::is_thumb_hash(item.blake3)) return std::nullopt;
  std::filesystem::path file = thumb_cache / shares::thumb_name(item.blake3);
  std::error_code ec;
  // symlink_status looks at the link itself where status would follow it. A missing file or an
  // error also gives a type other than regular, and so no picture.
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::regular)
    return std::nullopt;
  return file;
}

}  // namespace

base::Result<DragList> build_drag_list(const std::vector<server::Doc>& docs,
                                       const std::vector<DragItem>& items,
                                       const LocalCopy& local_copy,
                                       const std::filesystem::path& thumb_cache) {
  const auto index = drag_announcements(docs);
  DragList list;
  for (const auto& [doc_id, path] : items) {
    const auto found = index.find(doc_id);
    if (found == index.end()) continue;
    const shares::CatalogItem* item = shares::find_catalog_item(found->second.catalog, path);
    if (!item) continue;
    auto copy = local_copy(doc_id, found->second, *item);
    if (!copy) continue;
    // Tried for each file carried until one has a thumbnail, then left alone; the picture can
    // therefore belong to a later file than the first.
    if (!list.picture) list.picture = drag_thumbnail(*item, thumb_cache);
    list.files.push_back(std::move(*copy));
  }
  // One copy is enough to go on: with three items named and one here, the drag carries that one.
  if (list.files.empty()) return base::fail(std::string(k_drag_download_first));
  return list;
}

}  // namespace montaro::assets
