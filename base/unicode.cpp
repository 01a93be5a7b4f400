/*
 * Converts between UTF-8 and UTF-32 and maps case by way of ICU's UTF-16 strings. Decoding and
 * lower-casing first test for pure ASCII and then work byte by byte, without building an ICU
 * string.
 */
#include "base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace montaro::base {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  if (is_ascii(text)) {
    // Each ASCII byte is its own code point, so widening is the whole conversion.
    out.assign(text.begin(), text.end());
    return out;
  }
  auto wide = from_utf8(text);
  out.reserve(static_cast<std::size_t>(wide.countChar32()));
  // Steps by code point, not by UTF-16 unit: a character outside the BMP takes two units and must
  // give one element.
  for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
    out += static_cast<char32_t>(wide.char32At(i));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  auto wide = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                            static_cast<std::int32_t>(text.size()));
  wide.toUTF8String(out);
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string lower_full(std::string_view text) {
  // ASCII text lower-cases to ASCII under the full mapping too; skip ICU for the common case.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto wide = from_utf8(text);
  // The root locale keeps language rules out, such as the Turkish dotless i.
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// Returns a string because one character can map to several.
std::string upper_full(char32_t c) {
  icu::UnicodeString wide(static_cast<UChar32>(c));
  wide.toUpper(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace montaro::base
