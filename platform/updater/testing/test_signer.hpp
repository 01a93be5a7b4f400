#pragma once
// Keys and signatures in minisign's format made afresh by the tests, so no key, public or secret,
// lives in the tree; and the minisign program itself as a second opinion on each of them.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/updater/signature_files.hpp"

namespace montaro::platform::updater::testing {

struct TestKey {
  SignatureKey key;
  std::array<std::uint8_t, 64> secret{};

  // The public-key file as minisign writes it.
  std::string public_file() const;
  // The key as the program is configured with it: base64 of the public-key file.
  std::string configured_text() const;
};

// A new Ed25519 key pair with a random key id.
TestKey make_test_key();

enum class SignForm {
  prehashed,   // "ED": the file's BLAKE2b-512 hash is signed
  whole_file,  // "Ed": the older form, the file itself is signed
};

// A signature file over `bytes` with `trusted_comment`, as minisign writes it.
std::string sign_file(const TestKey& key, std::span<const std::uint8_t> bytes,
                      std::string_view trusted_comment, SignForm form = SignForm::prehashed);

// Whether `minisign -V -H` accepts `signature` over `bytes` with the public-key file `public_file`;
// the files are written into `folder`.
bool minisign_accepts(const std::filesystem::path& folder, std::string_view public_file,
                      std::span<const std::uint8_t> bytes, std::string_view signature);

// A key pair made by `minisign -G` in `folder` and a signature of `bytes` by `minisign -S` with
// `trusted_comment`: the public-key file's text and the signature file's.
struct MinisignMade {
  std::string public_file;
  std::string signature;
};
MinisignMade minisign_sign(const std::filesystem::path& folder, std::span<const std::uint8_t> bytes,
                           std::string_view trusted_comment);

}  // namespace montaro::platform::updater::testing
