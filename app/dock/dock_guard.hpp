#pragma once
// Who may use the dock and what a request asks for, as pure functions of the request: the host
// and origin check (only the loopback name with the dock's port, so a web page or a rebinding
// host name can't reach it), the secret path, and the route with its method.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/dock/dock_reply.hpp"

namespace montaro::dock {

enum class DockRoute {
  page,    // the dock page
  state,   // the state the page polls
  moment,  // where a flag placed now would fall
  note,    // a typed note at a moment
  clips,   // a Twitch clip check
  undo,    // takes back the newest flag
  button,  // presses flag button `button`
};

struct DockTarget {
  DockRoute route = DockRoute::page;
  std::uint32_t button = 0;  // 1 to 16, for DockRoute::button
  bool operator==(const DockTarget&) const = default;
};

// Host must be "127.0.0.1:port" or "localhost:port" byte for byte; an Origin, when sent, the
// same after "http://". A header sent twice, or one that isn't plain visible ASCII, counts as
// wrong.
bool dock_host_allowed(const DockHeaders& headers, std::uint16_t port);

// The path of a request target, without its query.
std::string_view dock_path(std::string_view target);

// The route below "/t/" + token + "/" ("" for the link itself, with or without its final "/"),
// or none when the path isn't under the link. The token is compared in time that doesn't depend
// on where it differs; an empty token matches nothing.
std::optional<std::string_view> dock_route_text(std::string_view path, std::string_view token);

// The route and method as one of the API's calls, or none (not found).
std::optional<DockTarget> dock_target(std::string_view method, std::string_view route);

}  // namespace montaro::dock
