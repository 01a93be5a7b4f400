#pragma once
// Key material in memory: wiped when dropped, never printed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"

namespace montaro::key_material {

using base::Bytes;

// N secret bytes. A 32-byte Secret is a device secret, the user secret or a workspace key; a
// RecoveryKey is the 20 bytes behind a recovery key text.
template <std::size_t N>
class FixedSecret {
 public:
  static constexpr std::size_t size = N;

  // N bytes from the system random source.
  static FixedSecret random();
  // None unless `bytes` holds exactly N bytes.
  static std::optional<FixedSecret> from(std::span<const std::uint8_t> bytes);

  FixedSecret(const FixedSecret& other) = default;
  FixedSecret& operator=(const FixedSecret& other) = default;
  ~FixedSecret();

  std::span<const std::uint8_t, N> bytes() const { return bytes_; }
  // Constant time.
  bool operator==(const FixedSecret& other) const;

 private:
  FixedSecret() = default;
  std::array<std::uint8_t, N> bytes_{};
};

using Secret = FixedSecret<32>;
using RecoveryKey = FixedSecret<20>;

extern template class FixedSecret<32>;
extern template class FixedSecret<20>;

// Clear bytes of any length that may be key material, wiped when dropped.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) = default;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::span<std::uint8_t> mutable_bytes() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void truncate(std::size_t size);  // wipes what is cut off

 private:
  void wipe();
  std::vector<std::uint8_t> bytes_;
};

}  // namespace montaro::key_material
