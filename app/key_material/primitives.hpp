#pragma once
// The building blocks of end-to-end encryption and the byte and text forms of what is sealed.
// Every PC must produce and accept the same bytes, so each layout here is a stored format.
// Errors are short lower-case texts that never hold key material.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/key_material/secret.hpp"
#include "base/error.hpp"

namespace montaro::key_material {

using base::Result;

// A sealed text starts so.
inline constexpr std::string_view k_sealed_prefix = "e1:";
inline constexpr std::size_t k_nonce_size = 24;
inline constexpr std::size_t k_tag_size = 16;
inline constexpr std::size_t k_box_overhead = k_nonce_size + k_tag_size;
// Plaintexts from this size on are sealed as a "z1:" zstd frame.
inline constexpr std::size_t k_compress_from = 3'145'629;
inline constexpr int k_compress_level = 9;
// The most a "z1:" payload may unpack to.
inline constexpr std::size_t k_unpack_limit = 67'108'864;

std::span<const std::uint8_t> as_bytes(std::string_view text);

// --- text forms ------------------------------------------------------------------------------

// Base64url without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict: only the URL-safe alphabet, no "=", no single trailing character, no stray bits in the
// last one. Every refusal is "not base64".
Result<Bytes> base64url_decode(std::string_view text);
// The text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);
// 64 lower-case hex digits.
std::string hex32(std::span<const std::uint8_t, 32> bytes);

// --- derivation and boxes --------------------------------------------------------------------

// HMAC-SHA256 with a key of any length.
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message);
// HKDF-SHA256 with one expand block: always 32 bytes.
Secret hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                   std::span<const std::uint8_t> info);

// nonce ‖ ciphertext ‖ tag under XChaCha20-Poly1305 with a fresh random nonce.
Bytes aead_seal(const Secret& key, std::span<const std::uint8_t> plaintext,
                std::span<const std::uint8_t> associated);
// "too short", "wrong key, or changed on the way".
Result<SecretBytes> aead_open(const Secret& key, std::span<const std::uint8_t> box,
                              std::span<const std::uint8_t> associated);

// --- public keys and sealed key copies -------------------------------------------------------

using PublicKey = std::array<std::uint8_t, 32>;

// X25519 of the clamped secret with the base point.
PublicKey public_key_of(const Secret& secret);
std::string public_key_text(const Secret& secret);
// "not base64", "a key must be 32 bytes".
Result<PublicKey> parse_public_key(std::string_view text);

// Seals data so only the holder of the recipient's secret can open it. "that public key can't be
// used" for a key of low order.
Result<std::string> seal_to_key(const PublicKey& recipient, std::span<const std::uint8_t> data,
                                std::string_view label);
// "not base64", "too short", "not a sealed key", "wrong key, or changed on the way".
Result<SecretBytes> open_sealed_key(const Secret& own, std::string_view text,
                                    std::string_view label);

// --- signatures with a key pair's own secret --------------------------------------------------

// An Ed25519 signature made with the scalar of the X25519 secret, so that whoever holds the
// matching public key can check it: base64url of the signing point, R and s (96 bytes). The
// message is signed as label ‖ 0 ‖ message.
std::string sign_with_key(const Secret& secret, std::string_view label,
                          std::span<const std::uint8_t> message);
// Whether `signature` was made by `sign_with_key` with the secret of `key`, label and message.
bool signed_with_key(const PublicKey& key, std::string_view label,
                     std::span<const std::uint8_t> message, std::string_view signature);

// --- sealed texts ----------------------------------------------------------------------------

// The epoch of an "e1:" text, or none.
std::optional<std::int64_t> sealed_epoch(std::string_view text);
// An "e1:" text of `plaintext`, compressed from k_compress_from bytes on and always when the
// plaintext itself starts with "z1:", so that it reads back as itself.
std::string seal_text(const Secret& key, std::int64_t epoch, std::string_view plaintext,
                      std::span<const std::uint8_t> associated);
// "not sealed", "no epoch", "not base64", "too short", "wrong key, or changed on the way", the
// decompressor's errors, or a text about invalid UTF-8.
Result<std::string> open_sealed_text(const Secret& key, std::string_view text,
                                     std::span<const std::uint8_t> associated);

// --- proofs ----------------------------------------------------------------------------------

// The proof of an invitation: the text is compared trimmed and lower-cased.
std::string invite_proof(const Secret& secret, std::int64_t a, std::string_view text,
                         std::int64_t b);
// The proof that a joining member knows an invite secret; `key` may have any length.
std::string join_proof(std::span<const std::uint8_t> key, std::int64_t a, std::int64_t b,
                       std::string_view text);

// Lengths first, then every byte without stopping at the first difference.
bool same_text(std::string_view a, std::string_view b);

}  // namespace montaro::key_material
