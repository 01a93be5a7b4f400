#pragma once
// Whether the dock's endpoint is serving, and why not when it should be: written by the dock
// server, read for the settings page. Kept here, below the dock, so the link's status can read it.

#include <optional>
#include <string>

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

struct DockStatus {
  bool running = false;
  std::optional<std::string> error;  // absent when all is well or when the dock is off
  bool operator==(const DockStatus&) const = default;
};

// A copy, under its own lock.
DockStatus copy_dock_status(core::AppState& state);
// Replaces it, under its own lock.
void set_dock_status(core::AppState& state, DockStatus status);

}  // namespace montaro::obs
