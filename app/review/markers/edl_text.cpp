/*
 * Makes text fit for one field of a marker line and reduces a colour name to one of the known
 * ones.
 */
#include "app/review/markers/edl_text.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::review {
namespace {

bool breaks_a_field(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string edl_text(std::string_view text) {
  std::u32string chars = base::to_utf32(text);
  // Replacing comes before trimming, so a line break at either end disappears too: "\nred|blue"
  // becomes "red/blue".
  std::replace_if(chars.begin(), chars.end(), breaks_a_field, U' ');
  std::replace(chars.begin(), chars.end(), U'|', U'/');
  return std::string(base::trim_white_space(base::to_utf8(chars)));
}

std::string_view marker_colour(std::string_view colour) {
  const std::string safe = edl_text(colour);
  const auto found = std::ranges::find(k_marker_colours, safe);
  // The result never points into `safe`, which ends with this call.
  return found == k_marker_colours.end() ? k_default_marker_colour : *found;
}

}  // namespace montaro::review
