/*
 * Turns raw PCM bytes into one small number per channel and time window. pcm_samples decodes the
 * bytes, and per_window cuts the interleaved samples and calls a measure for each channel of each
 * window. track_peaks and track_levels supply that measure, then put its result on a decibel scale
 * with peak_byte or level_byte. No state is kept between calls.
 */
#include "app/media/waveform.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

namespace montaro::media {
namespace {

// The clamp must come before the cast, since converting a double outside the byte's range is
// undefined; very quiet input gives negative values here.
std::uint8_t rounded_byte(double value, double top) {
  // std::round takes halves away from zero; NaN can't come here (both inputs are positive).
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, top));
}

// Cuts interleaved samples into windows of `frames` frames and hands each channel's samples of a
// window to `measure`, which answers that window's byte.
template <class Measure>
std::vector<ByteList> per_window(std::span<const std::int16_t> samples, std::size_t channels,
                                 std::size_t frames, Measure measure) {
  assert(channels >= 1);
  std::vector<ByteList> lists(channels);
  // Counted in samples: 10 frames of 2 channels make 20. Stepping by whole windows keeps index c
  // of each part on channel c.
  const std::size_t window = frames * channels;
  for (std::size_t start = 0; start < samples.size(); start += window) {
    // The last part may be short: 45 samples with a window of 20 give parts of 20, 20 and 5.
    const std::span<const std::int16_t> part =
        samples.subspan(start, std::min(window, samples.size() - start));
    for (std::size_t c = 0; c < channels; ++c) lists[c].push_back(measure(part, c, channels));
  }
  return lists;
}

}  // namespace

std::vector<std::int16_t> pcm_samples(std::string_view bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // char may be signed, so each byte goes through uint8_t first; otherwise a low byte of 0x80 or
    // more would spread its sign over the high one. Bytes 00 80 give 0x8000, which is -32768.
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }
  return samples;
}

std::uint8_t peak_byte(std::uint32_t peak) {
  if (peak == 0) return 0;
  const double db = 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
  return rounded_byte((db + 60.0) / 60.0 * 255.0, 255.0);
}

// The factor is 10, not 20, because the input is already squared. A full-scale sine has a mean
// square of 0.5, about -3.01 dB, which gives 87.
std::uint8_t level_byte(double mean_square) {
  if (mean_square <= 0) return 0;
  return rounded_byte(10.0 * std::log10(mean_square) + 90.0, 90.0);
}

std::vector<ByteList> track_peaks(std::span<const std::int16_t> samples, std::size_t channels) {
  return per_window(samples, channels, k_peak_window,
                    [](std::span<const std::int16_t> part, std::size_t c, std::size_t step) {
                      std::uint32_t peak = 0;
                      for (std::size_t i = c; i < part.size(); i += step) {
                        peak = std::max<std::uint32_t>(
                            peak, static_cast<std::uint32_t>(std::abs(int{part[i]})));
                      }
                      return peak_byte(peak);
                    });
}

std::vector<ByteList> track_levels(std::span<const std::int16_t> samples, std::size_t channels) {
  return per_window(samples, channels, k_level_window,
                    [](std::span<const std::int16_t> part, std::size_t c, std::size_t step) {
                      double sum = 0;
                      std::size_t count = 0;
                      for (std::size_t i = c; i < part.size(); i += step) {
                        const double x = part[i] / 32768.0;
                        sum += x * x;
                        ++count;
                      }
                      // The count is 0 when a short last window ends before this channel's first
                      // sample; the check avoids dividing 0 by 0.
                      return count == 0 ? std::uint8_t{0}
                                        : level_byte(sum / static_cast<double>(count));
                    });
}

}  // namespace montaro::media
