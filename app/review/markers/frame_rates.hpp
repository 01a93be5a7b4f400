#pragma once
// The timeline frame rates a marker file can be made for. Every timecode is non-drop: a rate of
// 30000/1001 still counts 30 frames to the timecode second.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace montaro::review {

inline constexpr std::string_view k_choose_rate = "Choose the timeline's frame rate.";

struct FrameRate {
  std::string_view label;  // as the page sends it
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1;
  std::uint64_t timebase = 0;  // frames per timecode second
};

std::span<const FrameRate> frame_rates();
// The rate whose label is exactly `label`, byte for byte.
std::optional<FrameRate> find_frame_rate(std::string_view label);

}  // namespace montaro::review
