#include "base/base32.hpp"

#include <string_view>

namespace montaro::base {

std::string base32_encode(std::span<const std::uint8_t> bytes, std::size_t group, char separator) {
  constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const std::size_t chars = (bytes.size() * 8 + 4) / 5;
  std::string text;
  // Reserved up front so a secret never leaves a stale copy behind in a grown buffer.
  text.reserve(chars + (group > 0 && chars > 0 ? (chars - 1) / group : 0));
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t written = 0;
  const auto put = [&](std::uint32_t value) {
    if (group > 0 && written > 0 && written % group == 0) text += separator;
    text += k_alphabet[value & 0x1F];
    ++written;
  };
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      put(acc >> bits);
    }
  }
  if (bits > 0) put(acc << (5 - bits));
  // The accumulator held bits of what may be a secret; a volatile store is not optimised away.
  *static_cast<volatile std::uint32_t*>(&acc) = 0;
  return text;
}

}  // namespace montaro::base
