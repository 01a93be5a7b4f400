#pragma once
// What the external prober (`ffprobe -of json`) says about a media file, read strictly: the
// frame rate of its first video stream. Its output comes from a program run on a file that may
// come from another PC, so nothing in it is trusted.

#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace montaro::checkout {

struct VideoStream {
  double fps = 0;  // 0 when the prober knows no rate
};

// A media file as a prober read it.
struct Probe {
  std::optional<VideoStream> video;  // none for a file without a video stream
};

// A rate as the prober writes it: "<numerator>/<denominator>", decimal digits only, each within
// 64 bits. 0 for a zero numerator or denominator ("0/0" is the prober's "unknown"); none for any
// other text.
std::optional<double> parse_frame_rate(std::string_view text);

// The prober's JSON: an object whose "streams" array holds objects with the texts "codec_type",
// "avg_frame_rate" and "r_frame_rate" (each optional). The first stream of type "video" is the
// video stream; its rate is the average one, else the nominal one. Fails with "FFmpeg's answer
// about this file wasn't understood." for anything else, a malformed rate included.
base::Result<Probe> read_probe_output(std::string_view output);

}  // namespace montaro::checkout
