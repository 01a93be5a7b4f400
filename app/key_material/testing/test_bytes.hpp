/*
 * Builds byte buffers and fixed secrets from short, readable test inputs, and turns bytes back
 * into lowercase hex.
 */
#pragma once
// Helpers the keys tests share.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/key_material/secret.hpp"
#include "base/hex.hpp"
#include "platform/platform.hpp"

namespace montaro::key_material::testing {

inline Bytes from_hex(std::string_view hex) {
  // Without this the last pair would be a single digit, which `std::stoi` accepts as a whole byte.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex");
  Bytes out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return base::hex_lower(bytes); }

// Needs exactly 64 hex digits: `from` gives no value for another length, and the result is
// dereferenced directly.
inline Secret secret_of(std::string_view hex) { return *Secret::from(from_hex(hex)); }

// A secret whose bytes are `first`, `first` + 1, ...
inline Secret counting_secret(std::uint8_t first) {
  Bytes bytes(Secret::size);
  // The cast wraps past 255: a `first` of 250 gives 250 to 255, then 0 to 25.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return *Secret::from(bytes);
}

}  // namespace montaro::key_material::testing
