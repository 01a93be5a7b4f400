#include "app/media/waveform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace montaro::media {
namespace {

TEST(Waveform, PeakBytesMapMinus60To0DecibelsOntoTheByte) {
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {
      {32768, 255}, {32767, 255}, {16384, 229}, {1000, 126}, {34, 1}, {33, 0}, {1, 0}, {0, 0},
  };
  for (const auto& [peak, byte] : cases) {
    SCOPED_TRACE(peak);
    EXPECT_EQ(peak_byte(peak), byte);
  }
}

std::vector<std::int16_t> tone(std::size_t frames, double amplitude, bool square) {
  std::vector<std::int16_t> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // 50 Hz at 2000 Hz: whole periods in every 100 ms window.
    const double phase = 2 * std::numbers::pi * 50.0 * static_cast<double>(i) / k_pcm_rate;
    const double value = square ? (std::sin(phase + 0.1) >= 0 ? 1.0 : -1.0) : std::sin(phase);
    out[i] = static_cast<std::int16_t>(
        std::lround(std::clamp(value * amplitude * 32768.0, -32768.0, 32767.0)));
  }
  return out;
}

TEST(Waveform, LevelsAreTheRmsAbove90DecibelsBelowFullScale) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"full-scale square", tone(200, 1.0, true), 90},
      {"full-scale sine", tone(200, 1.0, false), 87},
      {"sine of 0.1", tone(200, 0.1, false), 67},
      {"silence", std::vector<std::int16_t>(200, 0), 0},
      {"one quiet sample", {1}, 0},  // -90.3 dB rounds to 0 after the clamp
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto levels = track_levels(c.samples, 1);
    ASSERT_EQ(levels.size(), 1u);
    ASSERT_EQ(levels[0].size(), 1u);
    EXPECT_EQ(levels[0][0], c.level);
  }
  EXPECT_EQ(level_byte(1.0), 90);
  EXPECT_EQ(level_byte(4.0), 90);  // clamped
  EXPECT_EQ(level_byte(0.0), 0);
}

TEST(Waveform, WindowsCutTheStreamAndTheLastOneMayBeShort) {
  std::vector<std::int16_t> frames(25, 0);
  frames[3] = 16384;    // first window
  frames[22] = -32768;  // the short last window, counted as 32768
  const auto peaks = track_peaks(frames, 1);
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0], (ByteList{229, 0, 255}));
  const auto levels = track_levels(frames, 1);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].size(), 1u);

  EXPECT_EQ(track_peaks({}, 2), (std::vector<ByteList>{{}, {}}));
  EXPECT_EQ(track_levels({}, 1), (std::vector<ByteList>{{}}));
}

TEST(Waveform, InterleavedChannelsAreMeasuredApart) {
  // Three channels, 11 frames and one more sample: the second window holds frame 10 whole and
  // channel 0 of frame 11 only.
  std::vector<std::int16_t> samples(3 * 11 + 1, 0);
  samples[0] = 1000;           // channel 0, window 0
  samples[3 * 4 + 1] = 16384;  // channel 1, window 0
  samples[3 * 10 + 2] = 34;    // channel 2, window 1
  samples[3 * 11] = 32767;     // channel 0, window 1 (the lone sample)
  const auto peaks = track_peaks(samples, 3);
  ASSERT_EQ(peaks.size(), 3u);
  EXPECT_EQ(peaks[0], (ByteList{126, 255}));
  EXPECT_EQ(peaks[1], (ByteList{229, 0}));
  EXPECT_EQ(peaks[2], (ByteList{0, 1}));

  // A channel without any sample in the last window gets 0 there.
  const std::vector<std::int16_t> lone{-32768};
  EXPECT_EQ(track_peaks(lone, 2), (std::vector<ByteList>{{255}, {0}}));
  EXPECT_EQ(track_levels(lone, 2), (std::vector<ByteList>{{90}, {0}}));
}

TEST(Waveform, PcmIsLittleEndianPairsAndAnOddByteIsDropped) {
  const std::string bytes("\x01\x00\xff\x7f\x00\x80\xff\xff\x42", 9);
  EXPECT_EQ(pcm_samples(bytes), (std::vector<std::int16_t>{1, 32767, -32768, -1}));
  EXPECT_TRUE(pcm_samples(std::string_view("\x05", 1)).empty());
}

}  // namespace
}  // namespace montaro::media
