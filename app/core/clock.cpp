/*
 * Hands out one process-wide clock, built on first use and shared by every caller.
 */
#include "app/core/clock.hpp"

namespace montaro::core {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace montaro::core
