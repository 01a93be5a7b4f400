#pragma once
// One request to the dock as the server hands it over, and one reply with the headers every reply
// of the dock carries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::dock {

using DockHeaders = std::vector<std::pair<std::string, std::string>>;

struct DockRequest {
  std::string method;
  std::string target;   // as sent: path and query
  DockHeaders headers;  // as sent, in order
  std::string body;
};

inline constexpr std::string_view k_dock_html = "text/html; charset=utf-8";
inline constexpr std::string_view k_dock_json = "application/json";
inline constexpr std::string_view k_dock_text = "text/plain; charset=utf-8";

struct DockReply {
  unsigned status = 200;
  DockHeaders headers;  // Content-Type first, then the four guards, in this order
  std::string body;
};

// The reply with its Content-Type and the four guard headers.
DockReply dock_headers(unsigned status, std::string_view content_type, std::string body);

}  // namespace montaro::dock
