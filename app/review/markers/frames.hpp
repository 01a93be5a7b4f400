#pragma once
// Moments in milliseconds as frames, and frames as timecodes. A moment may be any 64-bit count of
// milliseconds, so the products are taken in 128 bits and a result past 64 bits is no frame.

#include <cstdint>
#include <optional>
#include <string>

namespace montaro::review {

// The nearest frame at numerator/denominator frames per second, half a frame rounding up; none
// when it doesn't fit 64 bits or the denominator is 0.
std::optional<std::uint64_t> frame_at(std::uint64_t at_ms, std::uint64_t numerator,
                                      std::uint64_t denominator);

// A one-frame marker on a timeline that starts at 01:00:00:00.
struct MarkerSpan {
  std::uint64_t in = 0;
  std::uint64_t out = 0;  // in + 1
};
// None when the timeline frame of either end doesn't fit 64 bits.
std::optional<MarkerSpan> marker_span(std::uint64_t frame, std::uint64_t timebase);

// "HH:MM:SS:FF", each part at least two digits, hours never wrapped; timebase above 0.
std::string timecode(std::uint64_t frames, std::uint64_t timebase);

}  // namespace montaro::review
