#pragma once
// The dock link: the port and secret token of the small page the core serves on 127.0.0.1 for a
// browser dock inside OBS, as the settings page shows it, and the records the dock's API writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

inline constexpr std::uint16_t k_default_dock_port = 4465;

struct DockInfo {
  std::uint16_t port = k_default_dock_port;
  std::string url;  // "http://127.0.0.1:{port}/t/{token}/"
  bool running = false;
  std::optional<std::string> error;
};
constexpr auto json_record(const DockInfo*) {
  return json::record<DockInfo>(
      "DockInfo", json::field("port", &DockInfo::port), json::field("url", &DockInfo::url),
      json::field("running", &DockInfo::running), json::field("error", &DockInfo::error));
}

// The link as it stands; makes the token (once, under one lock) when there is no usable one.
// `running` and `error` come from the dock server, which isn't built yet: not running, no error.
DockInfo dock_info(core::AppState& state);
// The token, made once when the stored one is missing or not 32 characters long.
base::Result<std::string> dock_token(core::AppState& state);

}  // namespace montaro::obs
