#pragma once
// Content hashes of the blob store (BLAKE3-256) and their text form: 64 lower-case hex digits.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/hex.hpp"
#include "platform/platform.hpp"

namespace montaro::engine::blobs {

struct Hash {
  std::array<std::uint8_t, 32> bytes{};

  std::string to_hex() const;
  auto operator<=>(const Hash&) const = default;
};

// 64 hexadecimal digits (either case); anything else is an error naming what is wrong.
base::Result<Hash> parse_hash(std::string_view text);

Hash blake3_of(std::span<const std::uint8_t> data);
inline Hash blake3_of(std::string_view data) {
  return blake3_of({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}
// BLAKE3 over bytes fed in order, for data that arrives or is read in pieces.
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(Blake3Hasher&&) noexcept;
  Blake3Hasher& operator=(Blake3Hasher&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  Hash finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The hash of zero bytes, which every store holds without storing anything.
const Hash& empty_hash();

// Lower-case hexadecimal of any bytes.
using base::hex_lower;

// Decodes hexadecimal two characters at a time, either case. Errors read "Odd number of digits"
// and "Invalid character 'g' at position 2".
base::Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace montaro::engine::blobs
