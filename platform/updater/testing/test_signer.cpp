/*
 * Makes minisign keys and signatures for the tests in two independent ways. One uses libsodium
 * directly and lays out the file text by hand; the other runs the minisign program on files in a
 * folder the caller gives. The program can check what the first way made, and what it makes itself
 * can be fed to the readers, so a misunderstanding of the format shared by signer and reader would
 * still show.
 */
#include "platform/updater/testing/test_signer.hpp"

#include <sodium.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/base64.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace montaro::platform::updater::testing {

namespace {

namespace fs = std::filesystem;

std::string base64_of(std::span<const std::uint8_t> bytes) { return base::base64_encode(bytes); }

std::string base64_of(std::string_view text) {
  return base::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// minisign names a key by its id read as a little-endian number, in upper-case hex.
std::string key_id_text(const KeyId& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Counts down from the last byte, the highest in little-endian order; the test happens before
  // the decrement, so the unsigned index doesn't wrap inside the loop. An id of 01 00 00 00 00 00
  // 00 AB becomes "AB00000000000001".
  for (std::size_t i = id.size(); i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 0xF];
  }
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed explicitly, because an error met when the destructor closes the file would go
  // unreported.
  if (!out.flush()) throw std::runtime_error("could not write " + path.string());
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A file that can't be opened reads as empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program that can't be started throws, so a missing minisign isn't mistaken for a refused
// signature; false means that it ran without success or that waiting for it failed.
bool run_minisign(std::vector<std::string> arguments) {
  auto child = start_process({.program = "minisign",
                              .arguments = std::move(arguments),
                              .input = Stdio::null,
                              .output = Stdio::null,
                              .error = Stdio::null});
  if (!child) throw std::runtime_error("minisign did not start: " + child.error().full_text());
  auto status = child->wait();
  return status && status->success();
}

}  // namespace

std::string TestKey::public_file() const {
  // The same 42 bytes that read_public_key expects: tag, 8-byte id, 32-byte key.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key.id.begin(), key.id.end());
  line.insert(line.end(), key.public_key.begin(), key.public_key.end());
  return "untrusted comment: minisign public key " + key_id_text(key.id) + "\n" + base64_of(line) +
         "\n";
}

// Encodes the whole file, comment line and line breaks included, so the key line ends up in base64
// twice.
std::string TestKey::configured_text() const { return base64_of(public_file()); }

TestKey make_test_key() {
  // Only a negative result is a failure: libsodium returns 1 when it is already started, so
  // calling this repeatedly is fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  TestKey out;
  crypto_sign_keypair(out.key.public_key.data(), out.secret.data());
  randombytes_buf(out.key.id.data(), out.key.id.size());
  return out;
}

std::string sign_file(const TestKey& key, std::span<const std::uint8_t> bytes,
                      std::string_view trusted_comment, SignForm form) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  // The longest BLAKE2b output, 64 bytes, which is the 512-bit hash the prehashed form signs.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = bytes;
  if (form == SignForm::prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    // `message` is only a view, so `hash` is declared outside this block to outlive the signing
    // below.
    message = hash;
  }
  Ed25519Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       key.secret.data());

  std::vector<std::uint8_t> line = {
      'E', form == SignForm::prehashed ? std::uint8_t{'D'} : std::uint8_t{'d'}};
  line.insert(line.end(), key.key.id.begin(), key.key.id.end());
  line.insert(line.end(), signature.begin(), signature.end());

  // Covers the 64 raw signature bytes followed by the comment text, without its "trusted comment:
  // " prefix. This ties the comment to this one signature.
  std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  Ed25519Signature global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       key.secret.data());

  // The comment goes in as given, so one with a line break would add a line and read_signature
  // would refuse the result.
  return "untrusted comment: signature from a test key\n" + base64_of(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64_of(global) + "\n";
}

// The file names are fixed, so a later call in the same folder overwrites the earlier files. -H
// makes minisign insist on the prehashed form, so a signature made with SignForm::whole_file isn't
// accepted.
bool minisign_accepts(const fs::path& folder, std::string_view public_file,
                      std::span<const std::uint8_t> bytes, std::string_view signature) {
  const fs::path key = folder / "check.pub";
  const fs::path file = folder / "check.bin";
  const fs::path sig = folder / "check.bin.minisig";
  write_file(key, public_file);
  write_file(file, bytes);
  write_file(sig, signature);
  return run_minisign(
      {"-V", "-H", "-q", "-p", key.string(), "-x", sig.string(), "-m", file.string()});
}

MinisignMade minisign_sign(const fs::path& folder, std::span<const std::uint8_t> bytes,
                           std::string_view trusted_comment) {
  const fs::path key = folder / "made.pub";
  const fs::path secret = folder / "made.key";
  const fs::path file = folder / "made.bin";
  const fs::path sig = folder / "made.bin.minisig";
  write_file(file, bytes);
  // -W makes a key without a password; otherwise minisign would ask for one, and its input is
  // null. It doesn't overwrite an existing key pair unless forced to, so each call needs a folder
  // without one.
  if (!run_minisign({"-G", "-W", "-p", key.string(), "-s", secret.string()})) {
    throw std::runtime_error("minisign -G failed");
  }
  if (!run_minisign({"-S", "-s", secret.string(), "-t", std::string(trusted_comment), "-x",
                     sig.string(), "-m", file.string()})) {
    throw std::runtime_error("minisign -S failed");
  }
  return {read_file(key), read_file(sig)};
}

}  // namespace montaro::platform::updater::testing
