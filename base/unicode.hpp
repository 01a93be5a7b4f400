#pragma once
// Unicode work shared by the core's text helpers; ICU stays behind this header.

#include <string>
#include <string_view>

namespace montaro::base {

// Code points of UTF-8 text; an ill-formed sequence reads as U+FFFD.
std::u32string to_utf32(std::string_view text);
std::string to_utf8(std::u32string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Full Unicode case mappings, locale-independent (a sharp s upper-cases to "SS").
std::string lower_full(std::string_view text);
std::string upper_full(char32_t c);

}  // namespace montaro::base
