#pragma once
// Byte-level text checks the sealed formats need.

#include <cstddef>
#include <optional>
#include <string_view>

namespace montaro::keys::detail {

// Unicode White_Space.
bool is_white_space(char32_t c);
// The text with leading and trailing white space removed; ill-formed UTF-8 is never white space.
std::string_view trim(std::string_view text);
// The offset of the first byte that does not start a well-formed UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace montaro::keys::detail
