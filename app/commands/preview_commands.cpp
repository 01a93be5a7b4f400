// A shared file as the page plays or opens it: a media URL for a sound or video file's copy on this
// PC, the review window's media URL, opening a copy in this PC's app for its kind, and showing a
// copy in the file manager. Only a short list of harmless kinds opens, so a program or script
// another member shared never starts from a click in the page.

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/commands/command_error.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/media/media_registry.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "app/shares/media_kind.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "json/records.hpp"
#include "platform/open_with_app.hpp"
#include "platform/show_in_file_manager.hpp"

namespace montaro::commands::detail {
namespace {

constexpr std::string_view k_no_preview = "Only sound and video files have a preview.";
constexpr std::string_view k_not_in_folder = "That file is no longer in the folder.";
constexpr std::string_view k_not_here_yet = "It is not on this PC yet. Download it first.";
constexpr std::string_view k_refused_copy =
    "Montaro opens only pictures, video, sound, PDFs and text files.";
constexpr std::string_view k_not_shown = "This PC couldn't show it in the file manager ({}).";
constexpr std::string_view k_review_not_built =
    "This part of Montaro isn't built yet (review and notes).";

// One file of a workspace's shared folder, named as the folder's announcement lists it.
struct SharedFileArgs {
  std::int64_t workspace = 0;
  std::string doc;
  std::string path;
};
constexpr auto json_record(const SharedFileArgs*) {
  using A = SharedFileArgs;
  return json::record<A>("SharedFileArgs", json::field("workspace", &A::workspace),
                         json::field("doc", &A::doc), json::field("path", &A::path));
}

struct ReviewFileArgs {
  std::string file;
};
constexpr auto json_record(const ReviewFileArgs*) {
  return json::record<ReviewFileArgs>("ReviewFileArgs", json::field("file", &ReviewFileArgs::file));
}

// This PC's copy of the catalog entry whose path is exactly the one asked for: no case folding and
// no other separator, so the page names the one file the announcement lists.
base::Result<std::filesystem::path> shared_file_here(core::AppState& state,
                                                     const SharedFileArgs& args) {
  MONTARO_TRY(auto announcement, shares::find_share_announcement(state, args.workspace, args.doc));
  const shares::CatalogItem* item = shares::find_catalog_item(announcement.catalog, args.path);
  if (!item) return base::fail(std::string(k_not_in_folder));
  auto file = pulls::file_on_this_pc(state, args.workspace, args.doc, announcement, *item);
  if (!file) return base::fail(std::string(k_not_here_yet));
  return std::move(*file);
}

base::Result<std::string> preview_url(Call& call, const SharedFileArgs& args) {
  // Decided on the name alone, before the service is asked.
  const shares::MediaKind kind = shares::media_kind(args.path);
  if (kind != shares::MediaKind::video && kind != shares::MediaKind::audio)
    return base::fail(std::string(k_no_preview));
  MONTARO_TRY(auto file, shared_file_here(*call.state, args));
  return media::media_url(media::register_media_url(file));
}

// The review session's check of a file the review window may read. The session is not in this
// version yet, so no file passes and the page learns which part is missing.
base::Result<std::filesystem::path> review_clip_check(core::AppState&, const std::string&) {
  return base::fail(base::Error(std::string(k_review_not_built), CommandError::not_built));
}

base::Result<std::string> review_media_url(Call& call, const ReviewFileArgs& args) {
  MONTARO_TRY(auto file, review_clip_check(*call.state, args.file));
  return media::media_url(media::register_media_url(file));
}

// A task command runs on the blocking pool, where starting the app may wait on the desktop.
base::Result<Done> open_asset(Call& call, const SharedFileArgs& args) {
  if (!shares::may_open(args.path)) return base::fail(std::string(core::k_open_refused_kind));
  MONTARO_TRY(auto file, shared_file_here(*call.state, args));
  // The name on disk is what the desktop goes by, so it passes the same rule.
  if (!shares::may_open(file.string())) return base::fail(std::string(k_refused_copy));
  auto opened = platform::open_with_default_app(file);
  if (opened) return Done{};
  if (opened.error().code() == platform::OpenAppError::no_app)
    return base::fail(std::string(core::k_no_app_for_kind));
  return base::fail(base::fill(core::k_not_opened_in_app, {opened.error().message()}));
}

// Any kind of file may be shown: the file manager only selects it, nothing of it runs.
base::Result<Done> reveal_asset(Call& call, const SharedFileArgs& args) {
  MONTARO_TRY(auto file, shared_file_here(*call.state, args));
  auto shown = platform::show_in_file_manager(file);
  if (shown) return Done{};
  return base::fail(base::fill(k_not_shown, {shown.error().message()}));
}

}  // namespace

void add_preview_commands(Dispatcher& dispatcher) {
  dispatcher.add("preview_url", typed(preview_url));
  dispatcher.add("review_media_url", typed(review_media_url));
  dispatcher.add("open_asset", typed(open_asset));
  dispatcher.add("reveal_asset", typed(reveal_asset));
}

}  // namespace montaro::commands::detail
