/*
 * Picks the base addresses and client id for Twitch requests, reading the environment on each call
 * so that a change applies to the next request. An override that can't be used gives way to the
 * built-in default without an error.
 */
#include "app/twitch/twitch_endpoints.hpp"

#include <cstdlib>
#include <optional>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace montaro::twitch {

namespace {

// Unset and invalid UTF-8 both give nothing, while a variable set to nothing gives an empty
// string; the callers treat those two differently.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         base::same_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!starts_with_folded(url, scheme)) return false;
  std::string_view rest = url.substr(scheme.size());
  // The host and port end at the first of these characters, or with the text when there is none.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info would let "localhost@elsewhere" name another host.
  if (authority.find('@') != std::string_view::npos) return false;
  std::size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty()) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  // Compares the whole host, so "127.0.0.1.example.test" doesn't pass for this machine.
  return host == "127.0.0.1" || base::same_ignoring_ascii_case(host, "localhost");
}

std::string base_url(const char* name, std::string_view fallback) {
  auto value = unicode_env(name);
  if (value && twitch_base_usable(*value)) return *value;
  return std::string(fallback);
}

}  // namespace

bool twitch_base_usable(std::string_view url) {
  return url.empty() || starts_with_folded(url, "https://") || is_loopback_http(url);
}

std::string twitch_id_url() { return base_url("MONTARO_TWITCH_ID_URL", k_twitch_default_id_url); }

std::string twitch_api_url() {
  return base_url("MONTARO_TWITCH_API_URL", k_twitch_default_api_url);
}

std::string twitch_client_id() {
  auto value = unicode_env("MONTARO_TWITCH_CLIENT_ID");
  // Unlike a base address, an empty id counts as unset.
  if (value && !value->empty()) return *value;
  return std::string(k_twitch_built_in_client_id);
}

}  // namespace montaro::twitch
