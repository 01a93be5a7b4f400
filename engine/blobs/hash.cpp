/*
 * Converts hashes between bytes and hexadecimal text and computes BLAKE3 over data held whole or
 * fed in pieces. parse_hash checks the length and leaves the digits to decode_hex, whose error it
 * passes on. The streaming hasher keeps the library's state behind a pointer, so the BLAKE3 header
 * is needed only here and not by users of the class.
 */
#include "engine/blobs/hash.hpp"

#include "base/hex.hpp"
#include "base/try.hpp"

#include <blake3.h>

#include <fmt/format.h>

namespace montaro::engine::blobs {

std::string Hash::to_hex() const { return hex_lower(bytes); }

namespace {

// The character at a byte position, whole when it is a UTF-8 sequence.
std::string character_at(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three. A stray continuation byte
  // counts as one, and substr clips a sequence cut off by the end of the text.
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::string(text.substr(pos, len));
}

}  // namespace

base::Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return base::fail("Odd number of digits");
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int v = base::hex_digit_value(text[i]);
    if (v < 0)
      return base::fail(
          fmt::format("Invalid character '{}' at position {}", character_at(text, i), i));
    // Even positions set the high half and odd ones add the low half: "a7" gives 0xA0, then 0xA7.
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
  }
  return out;
}

base::Result<Hash> parse_hash(std::string_view text) {
  if (text.size() != 64)
    return base::fail(fmt::format("a hash has 64 hexadecimal digits, not {}", text.size()));
  MONTARO_TRY(auto bytes, decode_hex(text));
  Hash h;
  // The length check above means exactly 32 bytes arrive here, which fills the array.
  std::copy(bytes.begin(), bytes.end(), h.bytes.begin());
  return h;
}

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) {
  blake3_hasher_init(&state_->hasher);
}
Blake3Hasher::~Blake3Hasher() = default;
// A moved-from hasher has no state left, so it may only be assigned to or destroyed.
Blake3Hasher::Blake3Hasher(Blake3Hasher&&) noexcept = default;
Blake3Hasher& Blake3Hasher::operator=(Blake3Hasher&&) noexcept = default;

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
  blake3_hasher_update(&state_->hasher, data.data(), data.size());
}

Hash Blake3Hasher::finish() const {
  Hash h;
  // Finalizing leaves the hasher's state unchanged, so more data can be added afterwards.
  blake3_hasher_finalize(&state_->hasher, h.bytes.data(), h.bytes.size());
  return h;
}

Hash blake3_of(std::span<const std::uint8_t> data) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), data.size());
  Hash h;
  blake3_hasher_finalize(&hasher, h.bytes.data(), h.bytes.size());
  return h;
}

const Hash& empty_hash() {
  static const Hash empty = blake3_of(std::span<const std::uint8_t>{});
  return empty;
}

}  // namespace montaro::engine::blobs
