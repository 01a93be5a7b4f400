/*
 * Builds the service's hashes, one-time codes and random secrets on OpenSSL and the platform's
 * random source. A one-time code goes from key and counter through `hmac_sha1` and is cut down to
 * decimal digits in `hotp`. Tokens are raw random bytes in hex, while digit codes pass through
 * `random_from` to stay uniform. Nothing is kept between calls; a failing digest throws, whereas
 * text that is not base32 gives none.
 */
#include "service/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cassert>
#include <stdexcept>

#include "base/base32.hpp"
#include "base/hex.hpp"
#include "platform/platform.hpp"

namespace montaro::service {

std::string to_hex(std::span<const std::uint8_t> data) { return base::hex_lower(data); }

std::string sha256_hex(std::string_view text) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha-256 failed");
  }
  return to_hex({digest, length});
}

Bytes hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
           out.data(), &length) == nullptr) {
    throw std::runtime_error("hmac-sha1 failed");
  }
  // Cuts the buffer to the 20 bytes written; `hotp` takes the last byte of the result, which must
  // be the MAC's own.
  out.resize(length);
  return out;
}

std::string hotp(std::span<const std::uint8_t> key, std::uint64_t counter, int digits) {
  assert(digits >= 1 && digits <= 9);
  std::uint8_t message[8];
  // The counter is laid out big-endian, as HOTP requires: 1 becomes seven zero bytes and then 1.
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<std::uint8_t>(counter & 0xFF);
    counter >>= 8;
  }
  Bytes mac = hmac_sha1(key, message);
  // The low four bits give an offset of 0 to 15, so the four bytes read end at index 18 at most,
  // within the 20.
  std::size_t offset = mac.back() & 0x0F;
  std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                         (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                         static_cast<std::uint32_t>(mac[offset + 3]);
  // Nine digits are the limit because 10^9 still fits 32 bits and 10^10 does not.
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(binary % modulus);
  // Restores leading zeros lost in the number: 7081804 at eight digits becomes "07081804".
  return std::string(static_cast<std::size_t>(digits) - code.size(), '0') + code;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  // Authenticator apps show secrets in groups and some add padding; neither is part of the key.
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '=') kept += c;
  }
  auto decoded = base::base32_decode(kept);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  platform::fill_random(out);
  return out;
}

std::string random_from(std::string_view alphabet, std::size_t count) {
  assert(!alphabet.empty() && alphabet.size() <= 256);
  // Bytes at or above the largest multiple of the alphabet's size are drawn again, so every
  // character is equally likely.
  const unsigned limit = 256 - (256 % static_cast<unsigned>(alphabet.size()));
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    for (std::uint8_t b : random_bytes(count - out.size() + 8)) {
      // For ten digits the limit is 250. Keeping 250 to 255 would give the digits 0 to 5 26 byte
      // values each and the others 25.
      if (b >= limit) continue;
      out += alphabet[b % alphabet.size()];
      if (out.size() == count) break;
    }
  }
  return out;
}

std::string random_token() { return to_hex(random_bytes(32)); }

std::string random_digits(std::size_t count) { return random_from("0123456789", count); }

}  // namespace montaro::service
