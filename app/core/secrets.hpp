#pragma once
// Protection of stored secrets with a per-user key: XChaCha20-Poly1305 under a 32-byte key kept by
// the Secret Service when one answers, else in a 0600 file under $XDG_CONFIG_HOME/montaro/. The key
// is made once and never replaced: when it goes missing, protected values read as absent.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {

// 32 secret bytes, wiped when dropped.
class ProtectionKey {
 public:
  static constexpr std::size_t size = 32;
  static ProtectionKey random();
  static std::optional<ProtectionKey> from(std::span<const std::uint8_t> bytes);
  ProtectionKey(const ProtectionKey& other) = default;
  ProtectionKey& operator=(const ProtectionKey& other) = default;
  ~ProtectionKey();
  std::span<const std::uint8_t, size> bytes() const { return bytes_; }

 private:
  ProtectionKey() = default;
  std::array<std::uint8_t, size> bytes_{};
};

// Where the key lives.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The key, none when none was ever made here, or an error when the store can't be read.
  virtual base::Result<std::optional<ProtectionKey>> load() = 0;
  // Keeps a new key; fails rather than replace one that is already there.
  virtual base::Status create(const ProtectionKey& key) = 0;
  // For log lines: "the key file /home/a/.config/montaro/protection.key".
  virtual std::string where() const = 0;
};

// The key as 32 raw bytes in a file only its owner may read.
class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::filesystem::path file) : file_(std::move(file)) {}
  base::Result<std::optional<ProtectionKey>> load() override;
  base::Status create(const ProtectionKey& key) override;
  std::string where() const override;

 private:
  std::filesystem::path file_;
};

// The key in the user's keyring through libsecret. Every call gives up after `deadline`, so a
// keyring that never answers cannot hold up start-up.
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}
  base::Result<std::optional<ProtectionKey>> load() override;
  base::Status create(const ProtectionKey& key) override;
  std::string where() const override { return "the Secret Service"; }

 private:
  std::chrono::milliseconds deadline_;
};

// $XDG_CONFIG_HOME/montaro/protection.key.
base::Result<std::filesystem::path> default_key_file();

// True when a session bus can be reached at all, judged from the environment only.
bool session_bus_configured();

// The file when it already holds a key (a key made there stays the key), else the Secret Service
// when it answers within `deadline` and holds or accepts the key, else the file.
std::unique_ptr<KeyStore> choose_key_store(
    const std::filesystem::path& key_file,
    std::chrono::milliseconds deadline = std::chrono::milliseconds(1500));

// Protects and unprotects secrets with the store's key; loads it on first use and keeps it.
// Safe to use from several threads.
class SecretProtector {
 public:
  explicit SecretProtector(std::unique_ptr<KeyStore> store);

  // Makes the key when the store has none yet. The result is never exactly 32 bytes long, so it
  // cannot be mistaken for a clear key.
  base::Result<base::Bytes> protect(std::span<const std::uint8_t> clear) const;
  // Fails when the key is missing or different or the value damaged; the first failure of each
  // kind is logged with its reason.
  base::Result<base::Bytes> unprotect(std::span<const std::uint8_t> stored) const;

 private:
  enum class Problem { missing_key, unreadable_key, other_key, damaged, count };
  base::Result<std::optional<ProtectionKey>> key() const;  // callers hold mutex_
  void report(Problem problem, const std::string& text) const;

  mutable std::mutex mutex_;
  std::unique_ptr<KeyStore> store_;
  mutable std::optional<ProtectionKey> key_;
  mutable std::array<bool, static_cast<std::size_t>(Problem::count)> reported_{};
};

// This user's protection, with the store choose_key_store picks for default_key_file().
base::Result<std::shared_ptr<const SecretProtector>> user_secret_protector();

base::Result<base::Bytes> protect_secret(const SecretProtector& protector, std::span<const std::uint8_t> clear);
base::Result<base::Bytes> unprotect_secret(const SecretProtector& protector,
                               std::span<const std::uint8_t> stored);

// A stored key as the `secret` column of e2e_keys holds it: exactly 32 bytes is a key stored
// before protection and is taken as it is; anything else is unprotected, and none when it can't be.
std::optional<base::Bytes> read_stored_key(const SecretProtector& protector,
                                     std::span<const std::uint8_t> stored);

}  // namespace montaro::core
