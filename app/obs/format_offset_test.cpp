/*
 * Checks the text of a recording offset at its edges: digits cut rather than rounded, and hours
 * shown from one hour on.
 */
#include <gtest/gtest.h>

#include "app/obs/flags.hpp"

namespace montaro::obs {
namespace {

TEST(FormatOffset, TruncatesAndShowsOnlyNonZeroTenths) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  // 1'099 ms has 99 ms past the second, so its tenth is 0 and is left out: "0:01".
  const Case cases[] = {
      {0, "0:00"},
      {99, "0:00"},
      {100, "0:00.1"},
      {999, "0:00.9"},
      {1'099, "0:01"},
      {61'250, "1:01.2"},
      {723'400, "12:03.4"},
      {3'599'999, "59:59.9"},
      {3'600'000, "1:00:00"},
      {3'727'000, "1:02:07"},
      {10 * 3'600'000 + 60'000 + 1'100, "10:01:01.1"},
      {360'000'000, "100:00:00"},
      {UINT64_MAX, "5124095576030:25:51.6"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_offset(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace montaro::obs
