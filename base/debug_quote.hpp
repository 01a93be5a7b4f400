#pragma once
// Texts in messages, reports and logs the way a debug print shows them, so nothing in them is
// invisible or breaks the line.

#include <string>
#include <string_view>

namespace montaro::base {

// In double quotes, with \\, \", \t, \r, \n and \0 escaped, and every control character and
// invisible format character (zero-width spaces, direction marks, the byte order mark, tag
// characters…) as \u{hex}; a byte that starts no well-formed UTF-8 sequence shows as \u{fffd}.
std::string debug_quoted(std::string_view text);

}  // namespace montaro::base
