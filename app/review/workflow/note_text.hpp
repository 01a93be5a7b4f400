#pragma once
// The text of a note or the title of a card as people type it, and its first line as activity
// entries show it.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::review {

// Counted in characters (code points), not bytes.
inline constexpr std::size_t k_max_note_chars = 2000;

// Trimmed of Unicode white space at both ends; "Write something first." when nothing is left,
// "Keep it under 2000 characters." when more than the limit is.
base::Result<std::string> check_note_text(std::string_view text);

// The text up to its first line feed (a carriage return before it dropped), untrimmed; past 60
// characters its first 60 and "…".
std::string first_line_title(std::string_view text);

}  // namespace montaro::review
