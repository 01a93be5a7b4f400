/*
 * Writes each byte as its high four bits, then its low four, so 0xAF becomes "af"; no bytes give
 * an empty string.
 */
#include "base/hex.hpp"

namespace montaro::base {

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace montaro::base
