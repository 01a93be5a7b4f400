/*
 * Zeroes key buffers when their contents are dropped, replaced or cut short, and compares
 * fixed-size ones in constant time. Both classes rely on libsodium's wipe, which the optimizer
 * can't remove the way it may remove a plain memset before a free.
 */
#include "app/key_material/secret.hpp"

#include <sodium.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace montaro::key_material {

template <std::size_t N>
FixedSecret<N> FixedSecret<N>::random() {
  FixedSecret secret;
  platform::fill_random(secret.bytes_);
  return secret;
}

template <std::size_t N>
std::optional<FixedSecret<N>> FixedSecret<N>::from(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != N) return std::nullopt;
  FixedSecret secret;
  std::copy(bytes.begin(), bytes.end(), secret.bytes_.begin());
  return secret;
}

template <std::size_t N>
FixedSecret<N>::~FixedSecret() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

template <std::size_t N>
bool FixedSecret<N>::operator==(const FixedSecret& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), N) == 0;
}

template class FixedSecret<32>;
template class FixedSecret<20>;

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Wiped first, since the assignment may free the old storage or leave old bytes beyond a
    // shorter copy.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::truncate(std::size_t size) {
  if (size >= bytes_.size()) return;
  // Must come before the resize, after which `wipe` no longer reaches the tail: cutting 48 bytes
  // to 32 zeroes bytes 32 to 47.
  sodium_memzero(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

void SecretBytes::wipe() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
}

}  // namespace montaro::key_material
