/*
 * Decides whether a request to the dock's loopback page is let in and what it asks for. The steps
 * build on each other: the headers are checked against the port, the query is cut from the target,
 * the token is taken off the path, and the method and remaining route pick an action. The query
 * has to go first, because in "/t/abc?x" it would otherwise be compared as part of the token.
 * Nothing is kept between calls, and the returned texts are views into the caller's strings.
 */
#include "app/dock/dock_guard.hpp"

#include <string>

namespace montaro::dock {
namespace {

constexpr std::string_view k_link_prefix = "/t/";
constexpr std::uint32_t k_last_button = 16;

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale; header names are compared without regard to
    // case.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool plain_text(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up are negative, so the range test needs the unsigned
    // value.
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return false;
  }
  return true;
}

enum class Header { absent, one, unusable };

// The header's one value; sent twice it is unusable, since the two could be read differently by
// whoever else looks at the request.
Header find_header(const DockHeaders& headers, std::string_view name, std::string_view& value) {
  Header found = Header::absent;
  for (const auto& [key, text] : headers) {
    if (!same_name(key, name)) continue;
    if (found != Header::absent) return Header::unusable;
    found = plain_text(text) ? Header::one : Header::unusable;
    // Set even when the text is unusable, so a caller must look at the result before the value.
    value = text;
  }
  return found;
}

// The whole text must match, port included: for port 4100 "localhost:4100" passes, while
// "localhost", "LOCALHOST:4100" and "localhost:4100/" don't.
bool loopback_name(std::string_view value, std::string_view scheme, std::uint16_t port) {
  const std::string port_text = ":" + std::to_string(port);
  for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    const std::string allowed = std::string(scheme) + std::string(host) + port_text;
    if (value == allowed) return true;
  }
  return false;
}

// Every byte is looked at, so the time taken says nothing about how much of a guess was right.
bool same_secret(std::string_view given, std::string_view token) {
  // An empty token matches nothing, not even an empty guess.
  if (token.empty() || given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

std::optional<std::uint32_t> button_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so n never exceeds 16 before the next step and can't overflow,
    // however long the text. "17" stops here, while "+07" gives 7.
    if (n > k_last_button) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

bool dock_host_allowed(const DockHeaders& headers, std::uint16_t port) {
  std::string_view host;
  if (find_header(headers, "Host", host) != Header::one) return false;
  if (!loopback_name(host, "", port)) return false;
  std::string_view origin;
  // Browsers leave Origin out of ordinary page loads, so its absence is accepted, while a missing
  // Host is not. An Origin of "null" is refused like any foreign one.
  switch (find_header(headers, "Origin", origin)) {
    case Header::absent:
      return true;
    case Header::one:
      return loopback_name(origin, "http://", port);
    case Header::unusable:
      return false;
  }
  return false;
}

std::string_view dock_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string_view> dock_route_text(std::string_view path, std::string_view token) {
  if (!path.starts_with(k_link_prefix)) return std::nullopt;
  path.remove_prefix(k_link_prefix.size());
  const std::size_t slash = path.find('/');
  if (!same_secret(path.substr(0, slash), token)) return std::nullopt;
  // "/t/abc" and "/t/abc/" both give the empty route, which is the page.
  if (slash == std::string_view::npos) return std::string_view();
  return path.substr(slash + 1);
}

std::optional<DockTarget> dock_target(std::string_view method, std::string_view route) {
  struct Call {
    std::string_view route;
    bool get;
    bool post;
    DockRoute does;
  };
  static constexpr Call k_calls[] = {
      {"", true, false, DockRoute::page},           {"dock", true, false, DockRoute::page},
      {"api/state", true, false, DockRoute::state}, {"api/moment", false, true, DockRoute::moment},
      {"api/note", false, true, DockRoute::note},   {"api/clips", false, true, DockRoute::clips},
      {"undo", true, true, DockRoute::undo},
  };
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (!get && !post) return std::nullopt;
  for (const Call& call : k_calls) {
    if (route != call.route) continue;
    if ((get && call.get) || (post && call.post)) return DockTarget{call.does};
    // A known route with the wrong method ends here, so a GET of "api/note" gives no target.
    return std::nullopt;
  }
  // Buttons answer to GET and POST alike. All that follows "do/" must be the number, so "do/3" is
  // button 3 and "do/3/" is nothing.
  if (!route.starts_with("do/")) return std::nullopt;
  auto n = button_number(route.substr(3));
  if (!n) return std::nullopt;
  return DockTarget{DockRoute::button, *n};
}

}  // namespace montaro::dock
