#pragma once
// The relay list the endpoint is started with: a plain value, replaced as a whole. Its owner (the
// application's state) keeps it behind its own lock.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::engine::blobs {

// One relay the endpoint may use, with the endpoint's default per-relay settings.
struct RelayEntry {
  std::string url;
  bool quic_probe = false;
};
// Keyed by URL: equal URLs collapse, entries ordered by URL.
using RelayMap = std::map<std::string, RelayEntry>;

// An absolute URL: a scheme, ":", and for hierarchical schemes a non-empty host.
bool is_relay_url(std::string_view text);

class RelayList {
 public:
  // Keeps, in order and with duplicates, the items that parse, in place of the list; answers them.
  std::vector<std::string> set(const std::vector<std::string>& items);
  // None while the list is empty (the endpoint then uses its default relays).
  std::optional<RelayMap> map() const;
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  std::vector<std::string> urls_;
};

// The setting's text split on Unicode white space, empty items dropped.
std::vector<std::string> split_relay_setting(std::string_view text);

}  // namespace montaro::engine::blobs
