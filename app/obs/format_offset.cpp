#include <fmt/format.h>

#include "app/obs/flags.hpp"

namespace montaro::obs {

std::string format_offset(std::uint64_t ms) {
  // A zero tenths digit is left out, so whole seconds read as "1:01", not "1:01.0".
  const std::uint64_t tenth = (ms % 1000) / 100;
  const std::string tenths = tenth > 0 ? fmt::format(".{}", tenth) : std::string();
  const std::uint64_t seconds = (ms / 1000) % 60;
  if (ms < 3'600'000) return fmt::format("{}:{:02}{}", ms / 60'000, seconds, tenths);
  return fmt::format("{}:{:02}:{:02}{}", ms / 3'600'000, (ms / 60'000) % 60, seconds, tenths);
}

}  // namespace montaro::obs
