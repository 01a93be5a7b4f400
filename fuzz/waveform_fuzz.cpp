// The encoder's PCM as the waveform reader takes it: the first byte picks 1 to 8 interleaved
// channels, the rest are the samples. Every channel gets one byte per started window, waveform
// bytes stay within 0..255 by type and levels within 0..90, and silence reads as 0.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/media/waveform.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::media;
  if (size == 0) return 0;
  const std::size_t channels = 1 + data[0] % 8;
  const std::string_view pcm(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto samples = pcm_samples(pcm);
  FUZZ_CHECK(samples.size() == pcm.size() / 2);

  const auto peaks = track_peaks(samples, channels);
  const auto levels = track_levels(samples, channels);
  FUZZ_CHECK(peaks.size() == channels && levels.size() == channels);
  const std::size_t peak_windows =
      (samples.size() + k_peak_window * channels - 1) / (k_peak_window * channels);
  const std::size_t level_windows =
      (samples.size() + k_level_window * channels - 1) / (k_level_window * channels);
  for (std::size_t c = 0; c < channels; ++c) {
    FUZZ_CHECK(peaks[c].size() == peak_windows);
    FUZZ_CHECK(levels[c].size() == level_windows);
    for (std::uint8_t level : levels[c]) FUZZ_CHECK(level <= 90);
  }
  // A window's bytes are 0 exactly when all its samples of that channel are 0.
  for (std::size_t w = 0; w < peak_windows; ++w) {
    for (std::size_t c = 0; c < channels; ++c) {
      bool silent = true;
      for (std::size_t i = w * k_peak_window * channels + c;
           i < samples.size() && i < (w + 1) * k_peak_window * channels; i += channels) {
        silent = silent && samples[i] == 0;
      }
      if (silent) FUZZ_CHECK(peaks[c][w] == 0);
    }
  }
  return 0;
}
