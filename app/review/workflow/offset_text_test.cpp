/*
 * Checks format_offset against a table of offsets around the points where its output changes
 * shape: the first tenth, the full hour and the largest value.
 */
#include "app/review/workflow/offset_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace montaro::review {
namespace {

TEST(FormatOffset, MinutesBelowAnHourHoursFromItAndTenthsFrom100Ms) {
  struct Case {
    std::uint64_t ms;
    std::string text;
  };
  const Case cases[] = {
      {0, "0:00"},
      {99, "0:00"},  // under a tenth: no digit
      {100, "0:00.1"},
      {999, "0:00.9"},
      {1'099, "0:01"},  // a zero tenth is never shown
      {61'250, "1:01.2"},
      {723'400, "12:03.4"},
      {83'400, "1:23.4"},
      {83'999, "1:23.9"},  // tenths are cut, not rounded
      {599'000, "9:59"},
      {3'599'999, "59:59.9"},
      {3'600'000, "1:00:00"},
      {3'725'000, "1:02:05"},
      {36'000'500, "10:00:00.5"},
      {10 * 3'600'000 + 60'000 + 1'100, "10:01:01.1"},
      {360'000'000, "100:00:00"},
      {std::numeric_limits<std::uint64_t>::max(), "5124095576030:25:51.6"},
  };
  // The streamed milliseconds name the failing row, and the remaining rows still run. The largest
  // value shows that hours grow without wrapping into days.
  for (const Case& c : cases) EXPECT_EQ(format_offset(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace montaro::review
