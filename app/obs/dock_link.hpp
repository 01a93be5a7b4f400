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

// One line of the dock's list of recent flags and clips.
struct DockRecentItem {
  std::string kind;  // "flag" (a flag or typed note) or "clip"
  std::string text;
  std::string color;
  std::optional<std::uint64_t> at;  // ms into the recording file or stream
  std::optional<std::string> file;
  std::string state;      // where the item stands, for the user
  bool placed = false;    // it has become a note
  std::int64_t when = 0;  // Unix ms
  bool operator==(const DockRecentItem&) const = default;
};
constexpr auto json_record(const DockRecentItem*) {
  using R = DockRecentItem;
  return json::record<R>("DockRecentItem", json::field("kind", &R::kind),
                         json::field("text", &R::text), json::field("color", &R::color),
                         json::field("at", &R::at), json::field("file", &R::file),
                         json::field("state", &R::state), json::field("placed", &R::placed),
                         json::field("when", &R::when));
}

// One button of the dock: a flag button with its number in front (the end of its `/do/` path).
struct DockButton {
  std::uint64_t n = 0;
  std::string label;
  std::string color;
  std::string key;
  std::string action;
  bool operator==(const DockButton&) const = default;
};
constexpr auto json_record(const DockButton*) {
  using R = DockButton;
  return json::record<R>("DockButton", json::field("n", &R::n), json::field("label", &R::label),
                         json::field("color", &R::color), json::field("key", &R::key),
                         json::field("action", &R::action));
}

// The link as it stands; makes the token (once, under one lock) when there is no usable one.
// `running` and `error` are the dock server's status.
DockInfo dock_info(core::AppState& state);
// Stores the dock's port (1024 to 65535) and, for a new link, drops the token so that a new one
// is made; wakes the dock server and answers the link as it then stands.
base::Result<DockInfo> set_dock_link(core::AppState& state, std::uint16_t port, bool new_link);
// The token, made once when the stored one is missing or not 32 characters long.
base::Result<std::string> dock_token(core::AppState& state);
// What the dock checks each request against, read anew every time so that a new link or port
// takes effect at once: the stored port (4465 when unusable) and the token, "" when none can be
// had (an empty token matches no request).
std::uint16_t read_dock_port(core::AppState& state);
std::string read_dock_token(core::AppState& state);

}  // namespace montaro::obs
