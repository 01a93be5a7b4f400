/*
 * Turns a clock's system time into whole seconds or milliseconds since 1970, with negative counts
 * raised to zero.
 */
#include "base/clock.hpp"

namespace montaro::base {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t unix_seconds(const Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  // The cast rounds toward zero, so -1 ms is already 0 here; the check below catches -1 s and
  // earlier.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t unix_ms(const Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t now_ms() { return unix_ms(system_clock()); }

}  // namespace montaro::base
