/*
 * Emits the event through the state's events and discards the result.
 */
#include "app/shares/shares_changed.hpp"

#include "app/core/app_state.hpp"

namespace montaro::shares {

void emit_shares_changed(core::AppState& state) { (void)state.events().emit("shares-changed", "null"); }

}  // namespace montaro::shares
