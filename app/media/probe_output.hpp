#pragma once
// What the prober (`ffprobe -print_format json -show_format -show_streams`) says about a media
// file, turned into a `Probe`. The answer comes from a program run on a file that may come from
// another PC: members that are missing or odd take their empty values, never a guess.

#include <optional>
#include <string_view>

#include "app/media/probe.hpp"
#include "base/error.hpp"
#include "json/value.hpp"

namespace montaro::media {

inline constexpr std::string_view k_answer_not_understood =
    "FFmpeg's answer about this file wasn't understood.";

// A rate as the prober writes it, "<numerator>/<denominator>": both parts decimal numbers above
// 0, the quotient finite. None for any other text, "0/0" (the prober's "unknown") among them.
std::optional<double> parse_frame_rate(std::optional<std::string_view> text);

// One element of the answer's "streams" as a sound stream; none when it is not an object of
// "codec_type" "audio".
std::optional<Audio> read_probe_audio(const json::Value& stream);

// The whole answer; fails with k_answer_not_understood when it is not JSON, not an object, or
// has no "streams" array.
base::Result<Probe> probe_from_answer(std::string_view answer);

}  // namespace montaro::media
