/*
 * Splits a relay setting into items, filters them by the form of their URL and holds the result.
 * Items go from split_relay_setting through RelayList::set, which drops what is_relay_url refuses;
 * map then builds the keyed form on demand. URLs are stored exactly as given, so two spellings of
 * one address stay separate entries. The list does no locking of its own.
 */
#include "engine/blobs/relays.hpp"

#include <mutex>
#include <shared_mutex>
#include "base/port.hpp"
#include "base/unicode.hpp"

namespace montaro::engine::blobs {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_special_scheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    // The sizes are compared first because std::equal reads as many characters from s as the
    // scheme has. Only the given scheme is lowered, as the table is already in lower case.
    if (scheme.size() == s.size() &&
        std::equal(scheme.begin(), scheme.end(), s.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
      return true;
  }
  return false;
}

}  // namespace

bool is_relay_url(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  char first = text[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(text[i])) return false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  std::string_view scheme = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  // Other schemes need no host, so "mailto:x@y" is accepted here.
  if (!is_special_scheme(scheme)) return true;
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#\\"));
  // User information ends at the last '@': "user@host:80" leaves "host:80".
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A bracketed IPv6 address is settled before the port split, which would take its first inner
  // colon for the port separator. The size test refuses "[]".
  if (host.starts_with('[')) return host.find(']') != std::string_view::npos && host.size() > 2;
  std::string_view name = host.substr(0, host.find(':'));
  if (name.empty()) return scheme == "file";
  if (auto port_at = host.find(':'); port_at != std::string_view::npos) {
    std::string_view port = host.substr(port_at + 1);
    // An empty port, as in "host:", is accepted; a given one has to parse.
    if (!port.empty() && !base::parse_port(port)) return false;
  }
  return name.find_first_of("<>^|%") == std::string_view::npos;
}

std::vector<std::string> RelayList::set(const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const auto& item : items)
    if (is_relay_url(item)) kept.push_back(item);
  urls_ = kept;
  return kept;
}

std::optional<RelayMap> RelayList::map() const {
  if (urls_.empty()) return std::nullopt;
  RelayMap map;
  for (const auto& url : urls_)
    if (is_relay_url(url)) map.emplace(url, RelayEntry{url});
  return map;
}

std::vector<std::string> split_relay_setting(std::string_view text) {
  std::vector<std::string> items;
  // Text is gathered as code points so that white space of several UTF-8 bytes also separates
  // items.
  std::u32string current;
  for (char32_t c : base::to_utf32(text)) {
    if (base::is_white_space(c)) {
      if (!current.empty()) items.push_back(base::to_utf8(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // The last item usually has no white space after it, so it is added here.
  if (!current.empty()) items.push_back(base::to_utf8(current));
  return items;
}

}  // namespace montaro::engine::blobs
