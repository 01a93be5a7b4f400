#pragma once
// A TCP or UDP port number written as text, read one way everywhere.

#include <cstdint>
#include <optional>
#include <string_view>

namespace montaro::base {

// One to five ASCII digits with a value of at most 65535 (0 included: callers that need a port
// to reach refuse it themselves); anything else (signs, spaces, no digits) gives none.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace montaro::base
