/*
 * Sorts a probed clip by string comparison alone: codec and pixel format decide first whether its
 * picture must be encoded anew, and the container then decides between direct play and a remux.
 * The sound decision builds on that result.
 */
#include "app/media/picture_kind.hpp"

#include <algorithm>

namespace montaro::media {
namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The sound codecs the player takes from the clip itself.
bool plays_as_is(std::string_view codec) {
  if (one_of(codec, {"aac", "mp3", "opus", "flac", "eac3", "vorbis"})) return true;
  // Matches by prefix, so pcm_s16le and pcm_s16be both pass while pcm_s32le doesn't.
  return codec.size() >= 7 && (codec.starts_with("pcm_s16") || codec.starts_with("pcm_s24"));
}

}  // namespace

bool format_names_any(std::string_view format, std::initializer_list<std::string_view> names) {
  while (true) {
    // Without a comma, find gives npos and substr takes all that is left, so the last name is
    // compared before the loop ends.
    const std::size_t comma = format.find(',');
    if (one_of(format.substr(0, comma), names)) return true;
    if (comma == std::string_view::npos) return false;
    format.remove_prefix(comma + 1);
  }
}

Picture picture_kind_of(const Probe& probe) {
  if (!probe.video) return Picture::none;
  if (!one_of(probe.video->codec, {"h264", "hevc", "av1", "vp9"})) return Picture::copy;
  if (!one_of(probe.video->pix_fmt, {"nv12", "p010le", "yuv420p", "yuvj420p", "yuv420p10le"})) {
    return Picture::copy;
  }
  if (format_names_any(probe.format, {"mov", "mp4", "matroska", "webm"}))
    return Picture::direct;
  return Picture::remux;
}

bool needs_sound_tracks(const Probe& probe) {
  if (probe.audio.empty()) return false;
  if (probe.audio.size() > 1) return true;
  // The picture file the job makes carries no sound, so the one track goes beside it.
  if (plays_as_is(probe.audio.front().codec)) return picture_to_be_made(picture_kind_of(probe));
  return true;
}

}  // namespace montaro::media
