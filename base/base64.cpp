/*
 * Turns bytes into padded Base64 and back. The decoding table is built from the encoding alphabet
 * at compile time, so the two directions can't drift apart. Decoding collects six bits a
 * character, emits a byte whenever eight are there, and refuses any text the encoder would not
 * write.
 */
#include "base/base64.hpp"

#include <array>

namespace montaro::base {
namespace {

constexpr std::string_view k_base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr auto k_base64_values = [] {
  std::array<std::int8_t, 256> table{};
  // Zero is the value of "A", so bytes outside the alphabet need a mark of their own.
  table.fill(-1);
  for (std::size_t i = 0; i < k_base64_alphabet.size(); ++i) {
    table[static_cast<std::uint8_t>(k_base64_alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6)
      text.push_back(k_base64_alphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing low bytes count as zero: "f" (0x66) gives the indices 25 and 32, "Zg", then
    // "==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    text.push_back(k_base64_alphabet[(group >> 18) & 63]);
    text.push_back(k_base64_alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? k_base64_alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  const std::size_t data_chars = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::int8_t value = k_base64_values[static_cast<std::uint8_t>(text[i])];
    if (value < 0) return std::nullopt;  // "=" inside the text included
    acc = (acc << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet emitted, for the check after the loop: "Zh==" leaves 0001 and
      // is refused.
      acc &= (1u << bits) - 1;
    }
  }
  // Left over: 2 bits before "==", 4 before "=", none without padding; each must be zero.
  if (acc != 0) return std::nullopt;
  return bytes;
}

}  // namespace montaro::base
