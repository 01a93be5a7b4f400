#pragma once
// Two decisions about a probed clip that steer its review preparation: how its picture is played,
// and whether its sound must be written out as track files of their own. Pure, from the probe
// alone; the job's own choice (the player's presence, a copy request) is made on top of these.

#include <string_view>

#include "app/media/probe.hpp"
#include "app/media/ready_record.hpp"

namespace montaro::media {

// True when the job writes a picture file of its own for this kind.
inline bool picture_to_be_made(Picture kind) {
  return kind == Picture::remux || kind == Picture::copy;
}

Picture picture_kind_of(const Probe& probe);
bool needs_sound_tracks(const Probe& probe);

// True when one of the comma-separated names of `format` is exactly one of `names`.
bool format_names_any(std::string_view format, std::initializer_list<std::string_view> names);

}  // namespace montaro::media
