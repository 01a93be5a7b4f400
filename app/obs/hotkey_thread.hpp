#pragma once
// The flag buttons' global keys: one key thread per application state, replaced as a whole each
// time the buttons' keys change, its presses handed to the link loop.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/obs/obs_state.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

// (0-based button, key text) for the buttons with a key, and (0-based button, message) for the
// keys that could not be had.
using HotkeyRequests = std::vector<std::pair<std::uint32_t, std::string>>;
using HotkeyErrors = std::vector<std::pair<std::uint32_t, std::string>>;

// Stops the running key thread (releasing its keys) and, for a non-empty list, starts one holding
// these keys, each press sent on `presses`. Blocks: call it on the blocking pool, one at a time.
HotkeyErrors start_hotkey_thread(core::AppState& state, const HotkeyRequests& requests,
                                 KeyPressSender presses);

}  // namespace montaro::obs
