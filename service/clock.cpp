/*
 * Reads the system clock as Unix seconds, the default time source.
 */
#include "service/clock.hpp"

#include "base/clock.hpp"

namespace montaro::service {

std::int64_t system_now() { return base::unix_seconds(base::system_clock()); }

}  // namespace montaro::service
