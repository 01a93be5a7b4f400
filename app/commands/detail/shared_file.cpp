/*
 * Turns the file a page names into this PC's copy in three lookups, announcement, catalog entry,
 * local copy, and stops at the first that fails.
 */
#include "app/commands/detail/shared_file.hpp"

#include "app/pulls/local_copies.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "app/shares/media_kind.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {

bool sound_or_video(std::string_view path) {
  const shares::MediaKind kind = shares::media_kind(path);
  return kind == shares::MediaKind::video || kind == shares::MediaKind::audio;
}

base::Result<SharedFileHere> shared_file_here(core::AppState& state, const SharedFileArgs& args) {
  MONTARO_TRY(auto announcement, shares::find_share_announcement(state, args.workspace, args.doc));
  const shares::CatalogItem* item = shares::find_catalog_item(announcement.catalog, args.path);
  if (!item) return base::fail(std::string(k_not_in_folder));
  auto file = pulls::file_on_this_pc(state, args.workspace, args.doc, announcement, *item);
  if (!file) return base::fail(std::string(k_not_here_yet));
  // Copied out while the announcement is still whole: item was looked up in its catalog, and the
  // return line moves the announcement away first.
  shares::CatalogItem entry = *item;
  return SharedFileHere{std::move(announcement), std::move(entry), std::move(*file)};
}

}  // namespace montaro::commands::detail
