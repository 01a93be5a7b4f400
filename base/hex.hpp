#pragma once
// Hexadecimal text of bytes, one way everywhere.

#include <cstdint>
#include <span>
#include <string>

namespace montaro::base {

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace montaro::base
