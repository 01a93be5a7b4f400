#pragma once
// Whether the clip a player opens has a picture, as its review preparation probed it. The mix's
// complex graph names the picture track; a clip without one takes the graph when it is set and
// refuses the clip when it loads, too late to try the graph without it.

#include <filesystem>
#include <optional>

#include "app/media/ready_record.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::review::player {

// What the mix knows about the clip's picture.
enum class ClipPicture {
  unknown,  // not probed yet: the picture part is tried first
  present,
  absent,  // the sound graph alone
};

// From a clip's prepared record: the clip itself has the probe's picture; a sound track written
// apart has none; any other file, or a record without a probe, is unknown.
ClipPicture picture_in_record(const media::Ready& record, const std::filesystem::path& clip,
                              const std::filesystem::path& file);

// For `file` as the review check admitted it: the record of the clip under review, from its
// preparation's status or else from its cache folder. Reads one small file at most.
ClipPicture clip_picture(core::AppState& state, const std::filesystem::path& file);

}  // namespace montaro::review::player
