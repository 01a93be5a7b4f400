#pragma once
// The sound track mix: every sound track brought to stereo and merged by the complex graph, then
// split again in one labelled filter where each track has a volume of its own, and added up.

#include <string>
#include <vector>

#include "app/review/player/clip_picture.hpp"
#include "app/review/player/mpv_api.hpp"

namespace montaro::review::player {

// The two texts of a mix of N ≥ 1 tracks: the sound filter `af` and the complex graph's sound part.
struct MixGraphs {
  std::string filter;
  std::string sound;
};

// The picture part that follows the sound part on the first try.
inline constexpr std::string_view k_picture_graph = ";[vid1]null[vo]";

// A number as the graphs write it: three decimals, the nearest such value.
std::string three_decimals(double value);

// The graphs of these volumes, one per track in track order; empty volumes have none.
MixGraphs mix_graphs(const std::vector<double>& volumes);

// Sets `af`, then `lavfi-complex` with the picture and, when that is refused, without it; for a
// clip known to have no picture, without it straight away. Nothing is set for no volumes.
base::Status mix_tracks(const MpvApi& api, mpv_handle* handle, const std::vector<double>& volumes,
                        ClipPicture picture = ClipPicture::unknown);

}  // namespace montaro::review::player
