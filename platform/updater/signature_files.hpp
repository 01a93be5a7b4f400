#pragma once
// Public keys and signatures in minisign's text format. Pure readers of outside text: nothing here
// checks a signature (see release_signature.hpp).
//
// A public-key file is two lines: "untrusted comment: …", then base64 of "Ed", the 8-byte key id
// and the 32-byte Ed25519 key. A signature file is four: "untrusted comment: …", base64 of "ED"
// (the file's BLAKE2b-512 hash was signed), the key id and the 64-byte signature, then
// "trusted comment: …" and base64 of the 64-byte signature over signature and trusted comment.
// The older form "Ed", a signature over the whole file, is refused.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::platform::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct SignatureKey {
  KeyId id{};
  std::array<std::uint8_t, 32> public_key{};
  bool operator==(const SignatureKey&) const = default;
};

struct SignatureFile {
  KeyId key_id{};
  Ed25519Signature signature{};         // over the BLAKE2b-512 hash of the signed file
  std::string trusted_comment;          // after "trusted comment: "
  Ed25519Signature global_signature{};  // over `signature` followed by `trusted_comment`
  bool operator==(const SignatureFile&) const = default;
};

// A public-key file's text. Fails with UpdateError::bad_key.
base::Result<SignatureKey> read_public_key(std::string_view file);
// The key as the program is configured with it: standard base64 of a whole public-key file, on
// one line. Fails with UpdateError::bad_key.
base::Result<SignatureKey> read_configured_key(std::string_view base64_text);
// A signature file's text. Fails with UpdateError::bad_signature.
base::Result<SignatureFile> read_signature(std::string_view file);

}  // namespace montaro::platform::updater
