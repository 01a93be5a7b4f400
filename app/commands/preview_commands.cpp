// A shared file as the page plays or opens it: a media URL for a sound or video file's copy on this
// PC, the review window's media URL, opening a copy in this PC's app for its kind, and showing a
// copy in the file manager. Only a short list of harmless kinds opens, so a program or script
// another member shared never starts from a click in the page.

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/detail/shared_file.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/core/app_state.hpp"
#include "app/media/media_registry.hpp"
#include "app/review/review_session.hpp"
#include "app/shares/media_kind.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "json/records.hpp"
#include "platform/open_with_app.hpp"
#include "platform/show_in_file_manager.hpp"

namespace montaro::commands::detail {
namespace {

constexpr std::string_view k_no_preview = "Only sound and video files have a preview.";
constexpr std::string_view k_refused_copy =
    "Montaro opens only pictures, video, sound, PDFs and text files.";
constexpr std::string_view k_not_shown = "This PC couldn't show it in the file manager ({}).";

base::Result<std::string> preview_url(Call& call, const SharedFileArgs& args) {
  // Decided on the name alone, before the service is asked.
  if (!sound_or_video(args.path)) return base::fail(std::string(k_no_preview));
  MONTARO_TRY(auto found, shared_file_here(*call.state, args));
  return media::media_url(media::register_media_url(found.file));
}

// Only the clip under review and the files prepared for it in the review cache.
base::Result<std::string> review_media_url(Call& call, const ReviewFileArgs& args) {
  MONTARO_TRY(auto file,
              review::review_clip_check(*call.state, call.state->data_folder(), args.file));
  return media::media_url(media::register_media_url(file));
}

// A task command runs on the blocking pool, where starting the app may wait on the desktop.
base::Result<Done> open_asset(Call& call, const SharedFileArgs& args) {
  if (!shares::may_open(args.path)) return base::fail(std::string(core::k_open_refused_kind));
  MONTARO_TRY(auto found, shared_file_here(*call.state, args));
  const std::filesystem::path& file = found.file;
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
  MONTARO_TRY(auto found, shared_file_here(*call.state, args));
  auto shown = platform::show_in_file_manager(found.file);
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
