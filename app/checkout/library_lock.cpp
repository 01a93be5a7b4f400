/*
 * Finds the lock in the state's services, so callers of one state share it.
 */
#include "app/checkout/library_lock.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"

namespace montaro::checkout {

base::AsyncMutex& library_lock(core::AppState& state) { return state.services().library_lock; }

}  // namespace montaro::checkout
