#pragma once
// The activity line of a flag button press that failed, from a key, the dock or a macro pad's
// link. A flood of presses (a held key, a script opening a link in a loop) must not push real
// history out of the log, so a line the log already holds from the last minute isn't written
// again.

#include <cstdint>
#include <string>

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

inline constexpr std::int64_t k_press_failure_window_seconds = 60;

void log_press_failure(core::AppState& state, const std::string& text);

}  // namespace montaro::obs
