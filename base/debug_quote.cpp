/*
 * Walks the text one UTF-8 sequence at a time and builds a quoted copy, in which bytes are either
 * kept, given a short escape or written as a hex code point.
 */
#include "base/debug_quote.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace montaro::base {
namespace {

// Control characters, and the format characters that would hide in a line or turn it around.
bool unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

void append_escape(std::string& out, char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
  out += hex;
}

void append_char(std::string& out, char32_t c, std::string_view bytes) {
  // The short escapes come first, since tab, CR, LF and NUL would also count as unprintable.
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (unprintable(c)) {
    append_escape(out, c);
  } else {
    out += bytes;
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step step = utf8_step(text, i);
    // Only one byte is skipped, so a truncated "\xe2\x82" yields two escapes.
    if (step.length == 0) {
      append_escape(out, 0xFFFD);
      ++i;
    } else {
      append_char(out, step.code, text.substr(i, step.length));
      i += step.length;
    }
  }
  return out + "\"";
}

}  // namespace montaro::base
