/*
 * Keeps an Ed25519 identity in a text file of hex digits and derives the public id from it.
 * node_id_hex makes the folders and calls load_node_key, which reads the file with retries,
 * decodes the seed and rebuilds the key pair. Only a missing file leads to a new key; unreadable
 * or malformed content ends in an error and the file is left as it was.
 */
#include "engine/blobs/node_key.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/hash.hpp"
#include "platform/platform.hpp"

namespace montaro::engine::blobs {

namespace {

// Retries come on top of the first attempt: a lasting failure means eleven reads and ten pauses,
// about two seconds in all.
constexpr int max_retries = 10;
constexpr auto retry_pause = std::chrono::milliseconds(200);

void ensure_sodium() {
  // The static makes initialization run once even when threads arrive together. sodium_init
  // answers 1 when the library was already set up, so that counts as ready too.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// missing is kept apart from failed because it alone permits writing a new key; treating another
// failure that way could replace an existing identity.
enum class ReadOutcome { ok, missing, failed };

// The whole file as valid UTF-8 text, or why not.
ReadOutcome read_text_file(const std::filesystem::path& path, std::string& out,
                           std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::missing;
    reason = std::strerror(errno);
    return ReadOutcome::failed;
  }
  // A retry passes the same string again, so text from an earlier attempt has to go first.
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      ::close(fd);
      return ReadOutcome::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Invalid UTF-8 counts as a failed read and is retried, whereas bad hex digits in valid text
  // fail at once in load_node_key.
  if (!base::valid_utf8(out)) {
    reason = "stream did not contain valid UTF-8";
    return ReadOutcome::failed;
  }
  return ReadOutcome::ok;
}

base::Status write_new_key(const std::filesystem::path& path, const NodeKey& key) {
  std::string text = hex_lower(key.seed());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(std::strerror(errno));
  ssize_t n = ::write(fd, text.data(), text.size());
  // errno is saved now because close may overwrite it before the write's result is examined.
  int err = errno;
  sodium_memzero(text.data(), text.size());
  // A close failure is reported only if the write went through; otherwise the write's own error
  // below takes precedence.
  if (::close(fd) != 0 && n >= 0) return base::fail(std::strerror(errno));
  if (n < 0) return base::fail(std::strerror(err));
  if (static_cast<std::size_t>(n) != 64) return base::fail("short write");
  return {};
}

}  // namespace

NodeKey NodeKey::from_seed(const std::array<std::uint8_t, 32>& seed) {
  ensure_sodium();
  NodeKey key;
  key.seed_ = seed;
  // libsodium's expanded secret key can always be rebuilt from the seed, so only the seed and the
  // public key are kept.
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_seed_keypair(key.public_.data(), secret.data(), seed.data());
  sodium_memzero(secret.data(), secret.size());
  return key;
}

NodeKey NodeKey::generate() {
  std::array<std::uint8_t, 32> seed{};
  platform::fill_random(seed);
  NodeKey key = from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

// Declaring the copy operations leaves the class without move operations: moving a key copies it,
// and each copy wipes its own seed when destroyed.
NodeKey::NodeKey(const NodeKey& other) = default;
NodeKey& NodeKey::operator=(const NodeKey& other) = default;
NodeKey::~NodeKey() { sodium_memzero(seed_.data(), seed_.size()); }

std::string NodeKey::id_hex() const { return hex_lower(public_); }

base::Result<NodeKey> load_node_key(const std::filesystem::path& path, const RetryPause& pause) {
  std::string text;
  std::string reason;
  for (int attempt = 0;; ++attempt) {
    auto outcome = read_text_file(path, text, reason);
    if (outcome == ReadOutcome::ok) break;
    if (outcome == ReadOutcome::missing) {
      NodeKey key = NodeKey::generate();
      // A key that couldn't be written is not returned, since its id would be lost at the next
      // start.
      MONTARO_TRY_VOID(write_new_key(path, key));
      return key;
    }
    if (attempt >= max_retries)
      return base::fail(fmt::format("can't read {}: {}", path.string(), reason));
    if (pause) {
      pause(retry_pause);
    } else {
      std::this_thread::sleep_for(retry_pause);
    }
  }
  std::string_view trimmed = base::trim_white_space(text);
  auto bytes = decode_hex(trimmed);
  // trimmed is a view into text, so the wipe has to wait until decoding is done.
  sodium_memzero(text.data(), text.size());
  if (!bytes) return base::fail(std::move(bytes).error());
  // Any even digit count decodes, so the size is checked here: 62 digits give 31 bytes, and an
  // empty file gives none.
  if (bytes->size() != 32) {
    sodium_memzero(bytes->data(), bytes->size());
    return base::fail("bad key file");
  }
  std::array<std::uint8_t, 32> seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  sodium_memzero(bytes->data(), bytes->size());
  NodeKey key = NodeKey::from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

base::Result<std::string> node_id_hex(const std::filesystem::path& path) {
  std::error_code ec;
  // A bare file name has no parent folder to create.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return base::fail(ec.message());
  }
  MONTARO_TRY(auto key, load_node_key(path));
  return key.id_hex();
}

base::Result<std::array<std::uint8_t, 32>> parse_endpoint_id(std::string_view text) {
  if (text.size() != 64)
    return base::fail(fmt::format("an endpoint id has 64 hexadecimal digits, not {}", text.size()));
  MONTARO_TRY(auto bytes, decode_hex(text));
  ensure_sodium();
  std::array<std::uint8_t, 32> id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  // Not every 32-byte value is a usable public key; this rejects encodings that aren't a valid
  // point on the curve.
  if (crypto_core_ed25519_is_valid_point(id.data()) != 1)
    return base::fail("not a valid Ed25519 public key");
  return id;
}

}  // namespace montaro::engine::blobs
