#pragma once
// Text helpers of the engine: the quoted form of names shown in messages.

#include <string>
#include <string_view>

namespace montaro::engine::detail {

// In double quotes; backslash and quote escaped, \t \r \n \0, other non-printable as \u{hex}.
std::string quoted(std::string_view text);

}  // namespace montaro::engine::detail
