/*
 * Builds the quoted form one code point at a time, so that invisible characters show up as
 * escapes.
 */
#include "engine/detail/text.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace montaro::engine::detail {

namespace {

// Refuses control characters, line and paragraph separators, the byte order mark, and zero-width
// and direction marks.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  return c != 0x2028 && c != 0x2029 && c != 0xFEFF && !(c >= 0x200B && c <= 0x200F);
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : base::to_utf32(text)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (printable(c)) {
          out += base::to_utf8(std::u32string_view(&c, 1));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace montaro::engine::detail
