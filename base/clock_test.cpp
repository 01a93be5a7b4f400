/*
 * Sets a `ManualClock` to chosen moments and checks the seconds and milliseconds read from it,
 * including truncation, times before 1970 and a clock moved forward.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace montaro::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

struct UnixCase {
  system_clock::time_point at;
  std::int64_t seconds;
  std::int64_t ms;
};

class UnixTime : public ::testing::TestWithParam<UnixCase> {};

TEST_P(UnixTime, TruncatesAndStopsAt1970) {
  ManualClock clock;
  clock.set_system(GetParam().at);
  EXPECT_EQ(unix_seconds(clock), GetParam().seconds);
  EXPECT_EQ(unix_ms(clock), GetParam().ms);
}

// 999 ms is still second 0, and 1500 µs is 1 ms. The two negative rows differ: -1 ms truncates to
// 0 seconds by itself, while a whole day before 1970 needs the clamp in both units.
const UnixCase k_clock_cases[] = {
    {system_clock::time_point{}, 0, 0},
    {system_clock::time_point{milliseconds(999)}, 0, 999},
    {system_clock::time_point{milliseconds(1'800'000'000'999)}, 1'800'000'000, 1'800'000'000'999},
    {system_clock::time_point{std::chrono::microseconds(1'500)}, 0, 1},
    // Before 1970: none of the stored forms goes below zero.
    {system_clock::time_point{milliseconds(-1)}, 0, 0},
    {system_clock::time_point{milliseconds(-86'400'000)}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, UnixTime, ::testing::ValuesIn(k_clock_cases));

TEST(UnixTime, FollowsAManualClock) {
  ManualClock clock;
  const std::int64_t start = unix_seconds(clock);
  clock.advance(std::chrono::seconds(90));
  EXPECT_EQ(unix_seconds(clock), start + 90);
  // Exact only because a `ManualClock` starts on a whole second.
  EXPECT_EQ(unix_ms(clock), (start + 90) * 1000);
}

}  // namespace
}  // namespace montaro::base
