#include "base/base32.hpp"

#include <cassert>

namespace montaro::base {
namespace {

constexpr std::string_view k_upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view k_lower = "abcdefghijklmnopqrstuvwxyz234567";

// The value of one base32 character in either case, or -1.
constexpr int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// The accumulators hold bits of what may be a secret; a volatile store is not optimised away.
void wipe(std::uint32_t& acc) { *static_cast<volatile std::uint32_t*>(&acc) = 0; }

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet,
                   std::size_t group, char separator) {
  const std::size_t chars = (bytes.size() * 8 + 4) / 5;
  std::string text;
  // Reserved up front so a secret never leaves a stale copy behind in a grown buffer.
  text.reserve(chars + (group > 0 && chars > 0 ? (chars - 1) / group : 0));
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t written = 0;
  const auto put = [&](std::uint32_t value) {
    if (group > 0 && written > 0 && written % group == 0) text += separator;
    text += alphabet[value & 0x1F];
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
  wipe(acc);
  return text;
}

}  // namespace

std::string base32_encode(std::span<const std::uint8_t> bytes, std::size_t group, char separator) {
  return encode(bytes, k_upper, group, separator);
}

std::string base32_encode_lower(std::span<const std::uint8_t> bytes) {
  return encode(bytes, k_lower, 0, '-');
}

Expected<void, Base32Fault> base32_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  assert(out.size() == base32_decoded_size(text.size()));
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = base32_value(text[i]);
    if (value < 0) {
      wipe(acc);
      return fail(Base32Fault{Base32Fault::Kind::character, i});
    }
    acc = (acc << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  // Five or more bits left is a character no byte needed; fewer must be the zero padding bits.
  const bool exact = bits < 5 && (acc & ((1u << bits) - 1)) == 0;
  wipe(acc);
  if (!exact) return fail(Base32Fault{Base32Fault::Kind::length, text.size()});
  return {};
}

Expected<Bytes, Base32Fault> base32_decode(std::string_view text) {
  Bytes out(base32_decoded_size(text.size()));
  if (auto decoded = base32_decode_into(text, out); !decoded) return fail(decoded.error());
  return out;
}

}  // namespace montaro::base
