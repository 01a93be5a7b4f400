#pragma once
// The service's notion of now, handed in so tests can move time.

#include <cstdint>
#include <functional>

namespace montaro::service {

// Seconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;

std::int64_t system_now();

}  // namespace montaro::service
