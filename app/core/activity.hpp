#pragma once
// The local activity log: what happened on this PC, newest first when listed.

#include <cstdint>
#include <optional>
#include <string>

namespace montaro::core {

class AppState;

// Appends a row to `activity` (addresses hidden), keeps the newest 1000 and emits
// "activity-changed". Takes the database lock itself; a failed write is dropped.
void append_activity(AppState& state, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project);

}  // namespace montaro::core
