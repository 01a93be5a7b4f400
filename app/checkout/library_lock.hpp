#pragma once
// The one lock over the Resolve library's projects on this PC. Relinking, opening, checking in,
// discarding and the check-out service's version step each hold it for their whole change;
// bringing a version in and writing clip markers run under their caller's hold. Not recursive:
// a holder never calls an operation that takes it.

#include "base/async_mutex.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

base::AsyncMutex& library_lock(core::AppState& state);

}  // namespace montaro::checkout
