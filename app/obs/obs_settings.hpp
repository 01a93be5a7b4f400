#pragma once
// The OBS link's settings: on or off, the port of OBS's WebSocket server and its password (kept
// protected; the page only learns whether one is stored).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

inline constexpr std::uint16_t k_default_obs_port = 4455;

struct ObsSettings {
  bool enabled = false;
  std::uint16_t port = k_default_obs_port;
  std::string password;
};

// Never fails: missing keys, unreadable values and database errors give off, 4455 and "". A
// password stored in clear by an older build is written back protected.
ObsSettings obs_settings(core::AppState& state);
// `obs_port` as stored: an optional "+", digits (leading zeros allowed), at most 65535.
std::optional<std::uint16_t> read_port_text(std::string_view text);

// Saves what the settings page sends and wakes the link loop, the key service and the dock
// server; an empty or absent `hotkey` leaves the buttons alone. Errors are user sentences.
base::Status save_obs_settings(core::AppState& state, bool enabled, std::uint16_t port,
                               const std::optional<std::string>& password,
                               const std::optional<std::string>& hotkey);

}  // namespace montaro::obs
