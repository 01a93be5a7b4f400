#pragma once
// The event that tells the page's windows to read the share list again.

namespace montaro::core {
class AppState;
}

namespace montaro::shares {

// Emits "shares-changed" with no payload; a failure to emit is of no consequence.
void emit_shares_changed(core::AppState& state);

}  // namespace montaro::shares
