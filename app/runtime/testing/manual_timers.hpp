#pragma once
// For tests: the timers in virtual time of base/testing/manual_timers.hpp, under the name the
// application's tests know.

#include "base/testing/manual_timers.hpp"

namespace montaro::runtime::testing {

using base::testing::ManualTimers;

}  // namespace montaro::runtime::testing
