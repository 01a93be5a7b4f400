#include "engine/detail/text.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace montaro::engine::detail {

namespace {

// Length of the well-formed UTF-8 sequence at pos, or 0.
std::size_t sequence_length(std::string_view t, std::size_t pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  unsigned char c = b(pos);
  std::size_t left = t.size() - pos;
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(pos + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(pos + 1) || !cont(pos + 2)) return 0;
    if (c == 0xE0 && b(pos + 1) < 0xA0) return 0;
    if (c == 0xED && b(pos + 1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    if (c == 0xF0 && b(pos + 1) < 0x90) return 0;
    if (c == 0xF4 && b(pos + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  return c != 0x2028 && c != 0x2029 && c != 0xFEFF && !(c >= 0x200B && c <= 0x200F);
}

}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = sequence_length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::u32string wide = base::to_utf32(text);
  std::size_t first = 0;
  while (first < wide.size() && base::is_white_space(wide[first])) ++first;
  std::size_t last = wide.size();
  while (last > first && base::is_white_space(wide[last - 1])) --last;
  // Map code point positions back to bytes; only valid prefixes and suffixes are trimmed.
  std::size_t lead = base::to_utf8(std::u32string_view(wide).substr(0, first)).size();
  std::size_t tail = base::to_utf8(std::u32string_view(wide).substr(last)).size();
  if (lead + tail > text.size()) return {};
  return text.substr(lead, text.size() - lead - tail);
}

bool only_unicode_space(std::string_view text) { return trim_unicode_space(text).empty(); }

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
