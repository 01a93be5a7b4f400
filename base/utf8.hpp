#pragma once
// Reading UTF-8 strictly: no overlong forms, no surrogates, nothing past U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::base {

// What starts at one position of UTF-8 text.
struct Utf8Step {
  char32_t code = 0;        // the code point, when well-formed
  std::size_t length = 0;   // bytes of the well-formed sequence; 0 when the bytes there are none
  std::size_t invalid = 0;  // when ill-formed: bytes of its longest ill-formed start (at least 1)
};
// `at` must be inside the text.
Utf8Step utf8_step(std::string_view text, std::size_t at);

// The offset of the first byte that does not start a well-formed sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
bool valid_utf8(std::string_view text);

// How much ill-formed text one U+FFFD stands for.
enum class Lossy {
  each_byte,          // every byte that starts no well-formed sequence
  each_maximal_part,  // each longest ill-formed start, as the Unicode standard recommends
};
std::string lossy_utf8(std::string_view text, Lossy replace);
// A path of this PC as people read it: its bytes as UTF-8, each ill-formed part replaced.
inline std::string path_text(std::string_view native_path) {
  return lossy_utf8(native_path, Lossy::each_maximal_part);
}

// The text without Unicode white space at the start, the end or both; trimming stops at
// ill-formed bytes, which are never white space.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace montaro::base
