#pragma once
// Hashes, one-time codes and random secrets of the service.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::service {

using Bytes = std::vector<std::uint8_t>;

// SHA-256 of the text as lower-case hex: how tokens and codes are kept at rest.
std::string sha256_hex(std::string_view text);

Bytes hmac_sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// The HOTP value of RFC 4226 for the counter, `digits` long with leading zeros; TOTP feeds it the
// time step.
std::string hotp(std::span<const std::uint8_t> key, std::uint64_t counter, int digits);

// RFC 4648 base32 (the form authenticator apps take, made with base::base32_encode), ignoring
// case, spaces and padding and refusing anything else, lengths no bytes encode to included.
std::optional<Bytes> base32_decode(std::string_view text);

// Compares the lengths first, then every byte, without stopping at the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

std::string to_hex(std::span<const std::uint8_t> data);

Bytes random_bytes(std::size_t count);
// 32 random bytes as hex: a session token.
std::string random_token();
// `count` decimal digits, each uniform.
std::string random_digits(std::size_t count);
// `count` characters drawn uniformly from `alphabet` (at most 256 characters).
std::string random_from(std::string_view alphabet, std::size_t count);

}  // namespace montaro::service
