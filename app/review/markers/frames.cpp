/*
 * Turns a moment into the nearest frame, shifts that frame onto the timeline, and writes a frame
 * count as a timecode. The three functions share no state and are used in that order; each of the
 * first two gives nothing instead of a wrapped number.
 */
#include "app/review/markers/frames.hpp"

#include <fmt/format.h>
#include <limits>

namespace montaro::review {
namespace {

// GCC and Clang both have it; -Wpedantic needs telling.
__extension__ typedef unsigned __int128 Wide;

constexpr Wide k_max_frame = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k_one_hour_s = 3600;

}  // namespace

std::optional<std::uint64_t> frame_at(std::uint64_t at_ms, std::uint64_t numerator,
                                      std::uint64_t denominator) {
  if (denominator == 0) return std::nullopt;
  // (2·t·N + 1000·D) div (2000·D): every step checked, since a rate from a clip may be large.
  Wide twice_t_n = 0;
  Wide half_frame = 0;
  Wide sum = 0;
  Wide divisor = 0;
  // The first product can reach about 2^129 when both inputs are near 2^64, so 128 bits alone are
  // not enough.
  if (__builtin_mul_overflow(Wide{at_ms} * 2, Wide{numerator}, &twice_t_n) ||
      __builtin_mul_overflow(Wide{denominator}, Wide{1000}, &half_frame) ||
      __builtin_add_overflow(twice_t_n, half_frame, &sum) ||
      __builtin_mul_overflow(Wide{denominator}, Wide{2000}, &divisor)) {
    return std::nullopt;
  }
  // At 25 fps, 20 ms gives (1000 + 1000) / 2000 = 1 and 19 ms gives 1950 / 2000 = 0.
  const Wide frame = sum / divisor;
  if (frame > k_max_frame) return std::nullopt;
  return static_cast<std::uint64_t>(frame);
}

std::optional<MarkerSpan> marker_span(std::uint64_t frame, std::uint64_t timebase) {
  const Wide in = Wide{frame} + Wide{k_one_hour_s} * Wide{timebase};
  // Tests the out frame, the larger of the two, so both casts below keep their value.
  if (in + 1 > k_max_frame) return std::nullopt;
  return MarkerSpan{static_cast<std::uint64_t>(in), static_cast<std::uint64_t>(in + 1)};
}

std::string timecode(std::uint64_t frames, std::uint64_t timebase) {
  // A timebase of 0 would divide by zero here; callers must rule it out.
  const std::uint64_t seconds = frames / timebase;
  return fmt::format("{:02}:{:02}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60,
                     frames % timebase);
}

}  // namespace montaro::review
