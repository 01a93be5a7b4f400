/*
 * Decodes UTF-8 by hand so that the functions here can work on text with broken bytes in it. The
 * checking, repairing and trimming functions walk the string through step_at and advance by the
 * length it reports, which is at least one byte, so the loops end. The trimming functions return
 * views into the caller's text, which must outlive them.
 */
#include "transcribe/text.hpp"

#include <cstdint>

namespace montaro::transcribe {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at i (0 when ill-formed) and, when ill-formed, how many bytes
// form its maximal invalid part (at least 1).
struct Step {
  std::size_t valid = 0;
  std::size_t skip = 1;
  char32_t code = 0;
};

Step step_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {1, 1, b0};
  std::size_t need = 0;
  // Bounds for the second byte, narrowed after four lead bytes: E0 and F0 to keep out overlong
  // forms, ED to keep out surrogates, F4 to stay within U+10FFFF. Later bytes get the full range
  // again.
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t code = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A continuation byte, C0, C1 or anything from F5 up can't start a sequence; the defaults mean
    // ill-formed, skip one byte.
    return {};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // The k bytes accepted so far form the invalid part, and the byte that failed is decoded
    // afresh. F0 9F 8E followed by x stops at k = 3, so the x survives.
    if (i + k >= s.size()) return {0, k, 0};
    const std::uint8_t b = byte(i + k);
    if (b < lo || b > hi) return {0, k, 0};
    lo = 0x80, hi = 0xBF;
    code = (code << 6) | (b & 0x3F);
  }
  return {need + 1, need + 1, code};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step_at(bytes, i);
    if (s.valid == 0) return false;
    i += s.valid;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: one bad byte grows into three.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step s = step_at(bytes, i);
    if (s.valid == 0) {
      out += k_replacement;
      i += s.skip;
    } else {
      out.append(bytes.substr(i, s.valid));
      i += s.valid;
    }
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Step s = step_at(text, i);
    if (s.valid == 0 || !is_white_space(s.code)) break;
    i += s.valid;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering where the last non-blank character ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Step s = step_at(text, i);
    const std::size_t len = s.valid == 0 ? s.skip : s.valid;
    // Ill-formed bytes count as text and are kept. For "a b " the end moves to 1, then 3, and the
    // last blank leaves it there; all blanks leave it at 0.
    if (s.valid == 0 || !is_white_space(s.code)) end = i + len;
    i += len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Explicit ranges don't depend on the locale, and the bytes of non-ASCII characters pass through
  // unchanged.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace montaro::transcribe
