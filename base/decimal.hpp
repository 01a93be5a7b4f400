#pragma once
// Signed decimal numbers written as text, read strictly.

#include <cstdint>
#include <optional>
#include <string_view>

namespace montaro::base {

// An optional "+" or "-", then ASCII digits only, within the signed 64-bit range; anything else
// (spaces, a second sign, other digits, no digits) gives none.
std::optional<std::int64_t> parse_decimal(std::string_view text);

}  // namespace montaro::base
