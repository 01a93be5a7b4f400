/*
 * Writes a millisecond offset as clock text with integer arithmetic only, so the result is cut
 * down, not rounded.
 */
#include "app/review/workflow/offset_text.hpp"

#include <fmt/format.h>

namespace montaro::review {

std::string format_offset(std::uint64_t offset_ms) {
  const std::uint64_t seconds = offset_ms / 1000;
  // The remainder keeps this to one digit: 83'999 leaves 999, and 999 / 100 is 9.
  const std::uint64_t tenths = offset_ms % 1000 / 100;
  std::string text = offset_ms < 3'600'000 ? fmt::format("{}:{:02}", seconds / 60, seconds % 60)
                                           : fmt::format("{}:{:02}:{:02}", seconds / 3600,
                                                         seconds / 60 % 60, seconds % 60);
  if (tenths > 0) text += fmt::format(".{}", tenths);
  return text;
}

}  // namespace montaro::review
