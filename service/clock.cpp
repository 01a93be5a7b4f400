#include "service/clock.hpp"

#include <chrono>

namespace montaro::service {

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace montaro::service
