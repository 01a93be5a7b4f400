// Frames of moments at the table's rates, exact for every 64-bit moment, and their timecodes.

#include "app/review/markers/frames.hpp"

#include <gtest/gtest.h>

#include "app/review/markers/frame_rates.hpp"

namespace montaro::review {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Takes each moment through the whole chain: label to rate, moment to frame, frame to span, span
// to timecodes.
TEST(Frames, NearestFrameWithHalvesRoundingUp) {
  struct Case {
    const char* rate;
    std::uint64_t at_ms;
    std::uint64_t frame;
    const char* in;
    const char* out;
  };
  // At 60 fps, 1234 ms gives (2·1234·60 + 1000) / 2000 = 74.54, so frame 74, which is one second
  // and 14 frames. At 29.97, a full minute gives frame 1798, which is 59 seconds and 28 frames
  // when 30 are counted to the second.
  const Case cases[] = {
      {"25", 0, 0, "01:00:00:00", "01:00:00:01"},
      {"25", 20, 1, "01:00:00:01", "01:00:00:02"},  // half a frame
      {"25", 19, 0, "01:00:00:00", "01:00:00:01"},
      {"60", 1234, 74, "01:00:01:14", "01:00:01:15"},
      {"29.97", 60000, 1798, "01:00:59:28", "01:00:59:29"},  // non-drop runs behind the clock
      {"23.976", 3600000, 86314, "01:59:56:10", "01:59:56:11"},
      {"24", 86400000, 2073600, "25:00:00:00", "25:00:00:01"},  // hours past 24
      {"59.94", 1001, 60, "01:00:01:00", "01:00:01:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " at " + std::to_string(c.at_ms));
    const auto rate = find_frame_rate(c.rate);
    // The assertions stop the test before an empty optional is read.
    ASSERT_TRUE(rate);
    const auto frame = frame_at(c.at_ms, rate->numerator, rate->denominator);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, c.frame);
    const auto span = marker_span(*frame, rate->timebase);
    ASSERT_TRUE(span);
    EXPECT_EQ(timecode(span->in, rate->timebase), c.in);
    EXPECT_EQ(timecode(span->out, rate->timebase), c.out);
  }
}

TEST(Frames, EveryMomentOfSixtyFourBitsAtEveryRate) {
  // 2·t·N + 1000·D against whole frames, checked without the division.
  const std::uint64_t moments[] = {
      (std::uint64_t{1} << 47) - 1, std::uint64_t{1} << 47, (std::uint64_t{1} << 47) + 999,
      std::uint64_t{1} << 63,       ~std::uint64_t{0},      ~std::uint64_t{0} - 16};
  for (const FrameRate& rate : frame_rates()) {
    for (std::uint64_t t : moments) {
      SCOPED_TRACE(std::string(rate.label) + " at " + std::to_string(t));
      const auto frame = frame_at(t, rate.numerator, rate.denominator);
      ASSERT_TRUE(frame);
      // The exact numerator that frame_at divides by 2000·D. With these rates it stays far below
      // 2^128, so the plain products here cannot wrap.
      const Wide twice = Wide{t} * 2 * rate.numerator + Wide{1000} * rate.denominator;
      // Together the two bounds say that the frame is the whole part of the quotient: frame ·
      // 2000·D is not above the numerator, and one frame more is.
      EXPECT_LE(Wide{*frame} * 2000 * rate.denominator, twice);
      EXPECT_GT((Wide{*frame} + 1) * 2000 * rate.denominator, twice);
      EXPECT_TRUE(marker_span(*frame, rate.timebase));
    }
  }
}

TEST(Frames, WhatDoesNotFitIsNoFrame) {
  const std::uint64_t max = ~std::uint64_t{0};
  // Twice max times max no longer fits 128 bits, so the checked multiplication refuses it.
  EXPECT_FALSE(frame_at(max, max, 1));          // far past 64 bits of frames
  EXPECT_FALSE(frame_at(1, 1, 0));              // no rate
  // Here the products do fit, and the quotient, about 1000 · 2^64, is what fails the 64-bit limit.
  EXPECT_FALSE(frame_at(max, 1000 * 1000, 1));  // 1000 frames a millisecond
  // The quotient is max plus a half, and the division drops the half.
  EXPECT_EQ(frame_at(max, 1000, 1), max);       // one a millisecond: still fits
  // The hour at 25 fps is 90000 frames, so the in frame is exactly max. One frame lower, the out
  // frame is max and the span fits.
  EXPECT_FALSE(marker_span(max - 90000, 25));   // its out frame would be 2^64
  EXPECT_TRUE(marker_span(max - 90001, 25));
}

TEST(FrameRates, LabelsMatchByteForByte) {
  // Close spellings, a decimal comma, stray spaces and the table's own fraction are all refused,
  // since nothing is parsed or trimmed.
  for (const char* label : {"29.970", " 29.97", "29,97", "29.97 ", "", "24000/1001", "23.98"}) {
    EXPECT_FALSE(find_frame_rate(label)) << label;
  }
  EXPECT_EQ(frame_rates().size(), 8u);
  for (const FrameRate& rate : frame_rates()) EXPECT_TRUE(find_frame_rate(rate.label));
}

}  // namespace
}  // namespace montaro::review
