#include "app/keys/detail/text.hpp"

#include <cstdint>

namespace montaro::keys::detail {
namespace {

struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;  // 0 when the bytes at the start are no well-formed sequence
};

// The code point starting at `pos`, refusing overlong forms, surrogates and values past U+10FFFF.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  const std::size_t left = text.size() - pos;
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (left < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, length};
}

// The code point ending just before `end`, or length 0.
Decoded decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    start = end - back;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) {
      Decoded d = decode_at(text, start);
      return d.length == back ? d : Decoded{};
    }
  }
  return {};
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (d.length == 0 || !is_white_space(d.c)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    Decoded d = decode_before(text, end);
    if (d.length == 0 || !is_white_space(d.c)) break;
    end -= d.length;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Decoded d = decode_at(text, pos);
    if (d.length == 0) return pos;
    pos += d.length;
  }
  return std::nullopt;
}

}  // namespace montaro::keys::detail
