// Finding the probe of the clip under review that its preparation keeps.

#include "app/review/player/clip_picture.hpp"

#include <algorithm>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/media/prepare_status_map.hpp"
#include "app/media/review_cache.hpp"
#include "app/review/review_session.hpp"

namespace montaro::review::player {
namespace {

namespace fs = std::filesystem;

// Compares the files themselves, so two paths to one file match. With `error` a missing file
// counts as different instead of throwing.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

}  // namespace

ClipPicture picture_in_record(const media::Ready& record, const fs::path& clip,
                              const fs::path& file) {
  // Without a probe nothing is concluded, not even for a file listed among the tracks.
  if (!record.probe) return ClipPicture::unknown;
  if (same_file(file, clip))
    return record.probe->video ? ClipPicture::present : ClipPicture::absent;
  // A file that matches one of the record's tracks is reported as having no picture; a file the
  // record doesn't mention stays unknown.
  const bool track = std::any_of(record.tracks.begin(), record.tracks.end(),
                                 [&](const std::string& t) { return same_file(file, t); });
  return track ? ClipPicture::absent : ClipPicture::unknown;
}

ClipPicture clip_picture(core::AppState& state, const fs::path& file) {
  const auto session = current_review(state);
  if (!session) return ClipPicture::unknown;
  const fs::path clip = session->file;
  // The key the page's preparation of the session's clip used.
  const std::string key = media::media_cache_key(
      clip,
      session->sha256.empty() ? std::nullopt : std::optional<std::string_view>(session->sha256));
  // The status map is asked first. A record there that can't place the file doesn't settle the
  // matter: the search goes on to the cached record.
  if (const auto status = media::prepare_status_map().lookup(key); status && status->ready) {
    const ClipPicture known = picture_in_record(*status->ready, clip, file);
    if (known != ClipPicture::unknown) return known;
  }
  // Reached when the map has no ready record or its answer was unknown; without a cached record
  // either, the answer stays unknown.
  const auto cached = media::read_cached_ready(media::review_cache_dir(state, key), clip, false);
  return cached ? picture_in_record(*cached, clip, file) : ClipPicture::unknown;
}

}  // namespace montaro::review::player
