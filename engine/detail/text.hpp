#pragma once
// Text helpers of the engine: UTF-8 checks, trimming by Unicode white space, the quoted form of
// names shown in messages.

#include <string>
#include <string_view>

namespace montaro::engine::detail {

bool valid_utf8(std::string_view text);
// Ill-formed sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);
bool only_unicode_space(std::string_view text);
// In double quotes; backslash and quote escaped, \t \r \n \0, other non-printable as \u{hex}.
std::string quoted(std::string_view text);

}  // namespace montaro::engine::detail
