/*
 * Encrypts secrets with a single 32-byte key that lives either in the Secret Service or in a key
 * file. `choose_key_store` picks the place, and `SecretProtector` loads the key on first use and
 * caches it under its mutex. `protect` makes a key when the store has none; `unprotect` never
 * does. A protected value is the format byte, the nonce, then the ciphertext with its tag. Stores
 * report "no key" and "can't read the key" differently, and the rest depends on that difference.
 */
#include "app/core/secrets.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "platform/platform.hpp"

namespace montaro::core {
namespace {

namespace fs = std::filesystem;

// First byte of every protected value, so the format can change later.
constexpr std::uint8_t k_format = 1;
constexpr std::size_t k_nonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t k_tag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// 1 + 24 + 16 = 41 bytes, more than the 32 of a bare key. `read_stored_key` tells the two apart by
// length alone, which the assertion below protects.
constexpr std::size_t k_overhead = 1 + k_nonce + k_tag;
static_assert(k_overhead > ProtectionKey::size,
              "a protected value must never look like a clear key");

// Calling `sodium_init` again is harmless: it returns 1 when already done, and only a negative
// result is a failure.
base::Status sodium_ready() {
  if (sodium_init() < 0) return base::fail("libsodium did not start");
  return {};
}

// Must be called right after the failing call, before anything else can change errno.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

// --- ProtectionKey -------------------------------------------------------------------------------

ProtectionKey ProtectionKey::random() {
  ProtectionKey key;
  platform::fill_random(key.bytes_);
  return key;
}

// Only the exact length is accepted, so short and overlong input are both refused.
std::optional<ProtectionKey> ProtectionKey::from(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != size) return std::nullopt;
  ProtectionKey key;
  std::memcpy(key.bytes_.data(), bytes.data(), size);
  return key;
}

// Each copy wipes its own bytes when it goes.
ProtectionKey::~ProtectionKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

// --- FileKeyStore --------------------------------------------------------------------------------

std::string FileKeyStore::where() const { return "the key file " + file_.string(); }

// Only a missing file gives an empty optional, which lets `protect` make a key. Other failures are
// errors, so an unreadable key is never taken for an absent one. With O_NOFOLLOW a symlink at this
// path is such an error too.
base::Result<std::optional<ProtectionKey>> FileKeyStore::load() {
  base::UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<ProtectionKey>();
    return base::fail(base::Error(errno_text()).context("can't read " + where()));
  }
  // One byte more than a key, so that a longer file shows: 33 bytes read are refused, where a
  // 32-byte buffer would accept the start of any longer file.
  std::array<std::uint8_t, ProtectionKey::size + 1> buffer{};
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
    // A read may be interrupted or return less than asked, so the loop goes on until the buffer is
    // full or the file ends.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::Error(errno_text()).context("can't read " + where()));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto key = ProtectionKey::from(std::span(buffer.data(), got));
  // `key` has its own copy by now; wiping here covers both returns below.
  sodium_memzero(buffer.data(), buffer.size());
  if (!key) return base::fail(where() + " is damaged: it does not hold a 32-byte key");
  return std::optional<ProtectionKey>(std::move(*key));
}

base::Status FileKeyStore::create(const ProtectionKey& key) {
  const fs::path folder = file_.parent_path();
  std::error_code ec;
  // Only a folder just created is restricted to its owner; one that was already there keeps its
  // mode. A failure also returns false, and `ec` is checked next.
  if (fs::create_directories(folder, ec)) ::chmod(folder.c_str(), 0700);
  if (ec)
    return base::fail(
        base::Error(ec.message()).context("can't make the folder " + folder.string()));

  // Written in full under a temporary name, then moved into place only if nothing is there yet.
  const fs::path temp = folder / ("." + file_.filename().string() + "." + platform::random_hex(8));
  auto written =
      base::write_file_atomically(file_, temp, key.bytes(), {.mode = 0600, .replace = false});
  if (written) return {};
  const base::AtomicWriteError& failure = written.error();
  // Before the rename step the trouble is with the temporary file, so the message names that one.
  if (failure.step != base::AtomicWriteError::Step::rename) {
    return base::fail(
        base::Error(std::strerror(failure.err)).context("can't write " + temp.string()));
  }
  // Something already stands at the final path, for instance a key another process made after our
  // `load`.
  if (failure.err == EEXIST) {
    return base::fail(where() + " already holds a key; it is never replaced");
  }
  return base::fail(base::Error(std::strerror(failure.err)).context("can't write " + where()));
}

base::Result<fs::path> default_key_file() {
  MONTARO_TRY(auto config, platform::config_folder());
  return config / "montaro" / "protection.key";
}

// Looks only for signs of a session bus and doesn't connect. An empty variable counts as unset,
// and without an address the socket "bus" in the runtime folder decides.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  return fs::is_socket(fs::path(runtime) / "bus", ec);
}

// An existing key file wins over the keyring, so values protected with it stay readable if a
// keyring turns up later. Otherwise the keyring is used only if it holds a key or has just kept a
// new one. This can block for up to three deadlines: the `load` here, the one inside `create`, and
// the storing.
std::unique_ptr<KeyStore> choose_key_store(const fs::path& key_file,
                                           std::chrono::milliseconds deadline) {
  std::error_code ec;
  // `symlink_status` doesn't follow links, so even a dangling symlink counts as a key file;
  // loading it then fails instead of a key being made elsewhere.
  if (fs::exists(fs::symlink_status(key_file, ec))) return std::make_unique<FileKeyStore>(key_file);
  if (session_bus_configured()) {
    auto service = std::make_unique<SecretServiceKeyStore>(deadline);
    auto loaded = service->load();
    // The first test asks whether the keyring answered, the second whether it holds a key.
    if (loaded && *loaded) return service;
    // A keyring that answers but can't keep a key (locked, read-only) must not fail the first
    // secret later, so the key is made in it now or the file is used.
    if (loaded) {
      // The new key isn't handed on; the protector loads it from the service when first needed.
      auto made = service->create(ProtectionKey::random());
      if (made) {
        base::log_info("secrets", "Made the protection key in the Secret Service.");
        return service;
      }
      base::log_info("secrets", "The Secret Service did not keep a key (" +
                                    made.error().full_text() + "); the protection key is kept in " +
                                    key_file.string());
    } else {
      base::log_info(
          "secrets",
          "The Secret Service did not answer; the protection key is kept in " + key_file.string());
    }
  }
  return std::make_unique<FileKeyStore>(key_file);
}

// --- SecretProtector -----------------------------------------------------------------------------

SecretProtector::SecretProtector(std::unique_ptr<KeyStore> store) : store_(std::move(store)) {}

// Logs each kind of problem once per protector, however many values are affected. The caller holds
// `mutex_`, which guards `reported_`.
void SecretProtector::report(Problem problem, const std::string& text) const {
  auto& reported = reported_[static_cast<std::size_t>(problem)];
  if (reported) return;
  reported = true;
  base::log_warn("secrets", text);
}

// The caller holds `mutex_`. Only a key that was found is cached: after an error or an empty
// answer, the next call asks the store again.
base::Result<std::optional<ProtectionKey>> SecretProtector::key() const {
  if (key_) return key_;
  auto loaded = store_->load();
  if (!loaded) return loaded;
  key_ = std::move(*loaded);
  return key_;
}

base::Result<base::Bytes> SecretProtector::protect(std::span<const std::uint8_t> clear) const {
  MONTARO_TRY_VOID(sodium_ready());
  // Held across loading and creating, so two threads can't each make a key.
  std::lock_guard lock(mutex_);
  auto key = this->key();
  if (!key) {
    return base::fail(std::move(key).error().context("the protection key can't be read"));
  }
  if (!*key) {
    auto made = ProtectionKey::random();
    // The key is stored before anything is encrypted with it; if storing fails, no value is left
    // depending on a lost key.
    if (auto stored = store_->create(made); !stored) {
      return base::fail(std::move(stored).error().context("the protection key can't be made"));
    }
    key_ = made;
    *key = made;
    // Set when `unprotect` has already met a value while no key was there, so older values exist
    // that the new key can't open.
    if (reported_[static_cast<std::size_t>(Problem::missing_key)]) {
      base::log_warn("secrets", "Made a new protection key in " + store_->where() +
                                    "; values protected with the missing key stay unreadable.");
    } else {
      base::log_info("secrets", "Made the protection key in " + store_->where() + ".");
    }
  }

  // A 3-byte secret becomes 41 + 3 = 44 bytes.
  base::Bytes out(k_overhead + clear.size());
  out[0] = k_format;
  std::uint8_t* nonce = out.data() + 1;
  // A nonce must not repeat under one key; 24 random bytes make that negligible without keeping a
  // counter.
  randombytes_buf(nonce, k_nonce);
  unsigned long long written = 0;
  // The format byte goes in as additional data: it stays readable but is covered by the tag, so
  // changing it makes decryption fail.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + k_nonce, &written, clear.data(),
                                             clear.size(), out.data(), 1, nullptr, nonce,
                                             (*key)->bytes().data());
  out.resize(1 + k_nonce + static_cast<std::size_t>(written));
  return out;
}

base::Result<base::Bytes> SecretProtector::unprotect(std::span<const std::uint8_t> stored) const {
  MONTARO_TRY_VOID(sodium_ready());
  std::lock_guard lock(mutex_);
  // The length is tested first, so `stored[0]` exists and the subtraction for `clear` can't wrap.
  // Exactly 41 bytes passes: that is an empty secret.
  if (stored.size() < k_overhead || stored[0] != k_format) {
    report(Problem::damaged, "A protected value is damaged and reads as absent.");
    return base::fail("the protected value is damaged");
  }
  auto key = this->key();
  if (!key) {
    report(Problem::unreadable_key,
           "Protected values read as absent: " +
               base::Error(key.error()).context("the protection key can't be read").full_text());
    return base::fail(std::move(key).error().context("the protection key can't be read"));
  }
  // No key is made here, since a new one couldn't open this value.
  if (!*key) {
    report(Problem::missing_key,
           "Protected values read as absent: the protection key is missing from " +
               store_->where() + ".");
    return base::fail("the protection key is missing");
  }
  base::Bytes clear(stored.size() - k_overhead);
  unsigned long long written = 0;
  // For 44 stored bytes, 44 - 1 - 24 = 19 go in: 3 of ciphertext and 16 of tag. A failed tag
  // doesn't say whether the key or the bytes are wrong, so the logged text names both.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          clear.data(), &written, nullptr, stored.data() + 1 + k_nonce, stored.size() - 1 - k_nonce,
          stored.data(), 1, stored.data() + 1, (*key)->bytes().data()) != 0) {
    report(Problem::other_key,
           "A protected value reads as absent: it was protected with another key than the one in " +
               store_->where() + ", or damaged.");
    return base::fail("the value was protected with another key");
  }
  clear.resize(static_cast<std::size_t>(written));
  return clear;
}

// Each call chooses a store afresh, with the waiting that may bring, and gives a protector with
// its own cached key and its own record of reported problems.
base::Result<std::shared_ptr<const SecretProtector>> user_secret_protector() {
  auto key_file = default_key_file();
  if (!key_file) {
    return base::fail(std::move(key_file).error().context("no place for the protection key"));
  }
  return std::shared_ptr<const SecretProtector>(
      std::make_shared<SecretProtector>(choose_key_store(*key_file)));
}

base::Result<base::Bytes> protect_secret(const SecretProtector& protector,
                                         std::span<const std::uint8_t> clear) {
  return protector.protect(clear);
}

base::Result<base::Bytes> unprotect_secret(const SecretProtector& protector,
                                           std::span<const std::uint8_t> stored) {
  return protector.unprotect(stored);
}

// 32 bytes are a key stored in the clear and come back as they are; any other length goes through
// `unprotect`. A failure there reads as no key, and the error itself is dropped.
std::optional<base::Bytes> read_stored_key(const SecretProtector& protector,
                                           std::span<const std::uint8_t> stored) {
  if (stored.size() == ProtectionKey::size) return base::Bytes(stored.begin(), stored.end());
  auto clear = protector.unprotect(stored);
  if (!clear) return std::nullopt;
  return std::move(clear).value();
}

}  // namespace montaro::core
