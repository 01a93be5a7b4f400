/*
 * Reaches the thumbnail memory held by the application's services, and resets it under its lock to
 * a freshly constructed state.
 */
#include "app/shares/detail/thumb_state.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"

namespace montaro::shares::detail {

base::Guarded<ThumbState>& thumb_state(core::AppState& state) { return state.services().thumbs; }

void restart_thumb_state(core::AppState& state) {
  auto held = thumb_state(state).lock();
  *held = ThumbState{};
}

}  // namespace montaro::shares::detail
