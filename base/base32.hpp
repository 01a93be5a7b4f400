#pragma once
// Base32 text of bytes (RFC 4648 alphabet, no padding), one encoder and one decoder everywhere.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace montaro::base {

// Five bits a character; the spare low bits of the last character are zero. With `group` > 0,
// `separator` goes between each run of `group` characters ("ABCD-EFGH-IJ").
std::string base32_encode(std::span<const std::uint8_t> bytes, std::size_t group = 0,
                          char separator = '-');
// The same in lower-case letters, the form tickets travel in.
std::string base32_encode_lower(std::span<const std::uint8_t> bytes);

// Why base32 text was refused.
struct Base32Fault {
  enum class Kind {
    character,  // a character outside the alphabet, at `at`
    length,     // a length no bytes encode to, or spare bits of the last character not zero
  };
  Kind kind = Kind::character;
  std::size_t at = 0;  // the offset of the refused character; the text's length for `length`
};

// The bytes `characters` of base32 hold (a length no bytes encode to is refused when decoding).
constexpr std::size_t base32_decoded_size(std::size_t characters) { return characters * 5 / 8; }

// Reads base32 in either case, without padding or separators, into `out` of exactly
// base32_decoded_size(text.size()) bytes: a caller can keep secrets in memory of its own. The
// first character outside the alphabet is refused before the length is.
Expected<void, Base32Fault> base32_decode_into(std::string_view text, std::span<std::uint8_t> out);
Expected<Bytes, Base32Fault> base32_decode(std::string_view text);

}  // namespace montaro::base
