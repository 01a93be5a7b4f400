#pragma once
// Text made safe for one field of a marker file: nothing in it can end its line or its field.

#include <string>
#include <string_view>

#include "app/review/workflow/marker_colours.hpp"

namespace montaro::review {

// What Resolve gives a marker without a colour of its own.
inline constexpr std::string_view k_default_marker_colour = "Blue";

// Every control character (U+0000–U+001F, U+007F–U+009F, so CR and LF too) and the line and
// paragraph separators U+2028 and U+2029 become one space, every "|" becomes "/", and Unicode
// white space is trimmed from both ends. Ill-formed UTF-8 reads as U+FFFD.
std::string edl_text(std::string_view text);

// `edl_text` of the colour when that is one of the sixteen names, else the default.
std::string_view marker_colour(std::string_view colour);

}  // namespace montaro::review
