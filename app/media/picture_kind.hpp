#pragma once
// Two decisions about a probed clip that steer its review preparation: how its picture is played,
// and whether its sound must be written out as track files of their own. Pure, from the probe
// alone; the job's own choice (the player's presence, a copy request) is made on top of these.

#include <string_view>

#include "app/media/probe.hpp"

namespace montaro::media {

enum class PictureKind {
  direct,  // the clip plays unchanged
  remux,   // its first picture stream is copied unchanged into an MP4 file
  copy,    // its first picture stream is re-encoded to H.264 in an MP4 file
  none,    // it has no picture to show
};

// "direct", "remux", "copy" or "none", as stored in ready records.
std::string_view picture_kind_name(PictureKind kind);

// True when the job writes a picture file of its own for this kind.
inline bool picture_to_be_made(PictureKind kind) {
  return kind == PictureKind::remux || kind == PictureKind::copy;
}

PictureKind picture_kind_of(const Probe& probe);
bool needs_sound_tracks(const Probe& probe);

// True when one of the comma-separated names of `format` is exactly one of `names`.
bool format_names_any(std::string_view format, std::initializer_list<std::string_view> names);

}  // namespace montaro::media
