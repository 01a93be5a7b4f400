#pragma once
// The relay list the endpoint is started with: one process-wide list, replaced as a whole.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::engine {

// One relay the endpoint may use, with the endpoint's default per-relay settings.
struct RelayEntry {
  std::string url;
  bool quic_probe = false;
};
// Keyed by URL: equal URLs collapse, entries ordered by URL.
using RelayMap = std::map<std::string, RelayEntry>;

// An absolute URL: a scheme, ":", and for hierarchical schemes a non-empty host.
bool is_relay_url(std::string_view text);

// Keeps, in order and with duplicates, the items that parse; stores them for relay_map.
std::vector<std::string> set_relay_urls(const std::vector<std::string>& items);
// None while the stored list is empty (the endpoint then uses its default relays).
std::optional<RelayMap> relay_map();

// The setting's text split on Unicode white space, empty items dropped.
std::vector<std::string> split_relay_setting(std::string_view text);

}  // namespace montaro::engine
