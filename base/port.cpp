/*
 * Accumulates decimal digits; the limit of five characters caps the value at 99999, so it can't
 * overflow before the range check.
 */
#include "base/port.hpp"

namespace montaro::base {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace montaro::base
