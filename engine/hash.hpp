#pragma once
// Content hashes of the blob store (BLAKE3-256) and their text form: 64 lower-case hex digits.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/core/error.hpp"
#include "platform/platform.hpp"

namespace montaro::engine {

struct Hash {
  std::array<std::uint8_t, 32> bytes{};

  std::string to_hex() const;
  auto operator<=>(const Hash&) const = default;
};

// 64 hexadecimal digits (either case); anything else is an error naming what is wrong.
core::Result<Hash> parse_hash(std::string_view text);

Hash blake3_of(std::span<const std::uint8_t> data);
inline Hash blake3_of(std::string_view data) {
  return blake3_of({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}
// The hash of zero bytes, which every store holds without storing anything.
const Hash& empty_hash();

// Lower-case hexadecimal of any bytes.
using platform::hex_lower;

// Decodes hexadecimal two characters at a time, either case. Errors read "Odd number of digits"
// and "Invalid character 'g' at position 2".
core::Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace montaro::engine
