/*
 * Decodes UTF-8 one sequence at a time and builds validation, lossy replacement and trimming on
 * that single step. A step with length 0 marks ill-formed bytes: validation returns that offset,
 * replacement skips ahead, and trimming stops. The trimmed views point into the caller's text, so
 * that text must outlive them.
 */
#include "base/utf8.hpp"

#include <cstdint>

#include "base/unicode.hpp"

namespace montaro::base {

Utf8Step utf8_step(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, 0};
  std::size_t need = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, code = lead & 0x0F;
    // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 would give the surrogate U+D800.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Here k counts the bytes accepted so far, lead included: E2 82 at the end of the text gives
    // 2, E2 before "(" gives 1.
    if (at + k >= text.size()) return {0, 0, k};
    const std::uint8_t b = byte(at + k);
    if (b < lo || b > hi) return {0, 0, k};
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    lo = 0x80, hi = 0xBF;
    code = (code << 6) | (b & 0x3F);
  }
  return {code, need + 1, 0};
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Runs of ASCII are the common case.
    if (static_cast<std::uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = utf8_step(text, at);
    if (step.length == 0) return at;
    at += step.length;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

std::string lossy_utf8(std::string_view text, Lossy replace) {
  const std::optional<std::size_t> bad = first_invalid_utf8(text);
  if (!bad) return std::string(text);
  std::string out(text.substr(0, *bad));
  // One bad byte becomes three, so a text with a single one fits without growing again.
  out.reserve(text.size() + 2);
  for (std::size_t at = *bad; at < text.size();) {
    const Utf8Step step = utf8_step(text, at);
    if (step.length > 0) {
      out.append(text.substr(at, step.length));
      at += step.length;
    } else {
      out += "\xEF\xBF\xBD";
      // For a cut-off E2 82, each_byte meets 82 again as a second error, while the other mode
      // skips both bytes at once.
      at += replace == Lossy::each_byte ? 1 : step.invalid;
    }
  }
  return out;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = utf8_step(text, begin);
    if (step.length == 0 || !is_white_space(step.code)) break;
    begin += step.length;
  }
  return text.substr(begin);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Back over continuation bytes to where the last sequence would start.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Step step = utf8_step(text, start);
    // The sequence must end exactly at end: E2 80 80 80 decodes to 3 bytes of 4, so the stray last
    // byte stops the trim.
    if (step.length != end - start || !is_white_space(step.code)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace montaro::base
