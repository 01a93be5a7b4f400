#include "base/clock.hpp"

namespace montaro::base {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace montaro::base
