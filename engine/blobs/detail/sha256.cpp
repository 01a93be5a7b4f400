/*
 * Hashes bytes through an OpenSSL context that each object owns alone, from the constructor's init
 * through any number of updates to one finish.
 */
#include "engine/blobs/detail/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

namespace montaro::engine::blobs::detail {

namespace {

const EVP_MD* sha256_md() {
  // Fetched once: looking the algorithm up per file costs more than hashing a small one.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

// The source is left with a null context, which its destructor may free harmlessly but which can't
// hash.
Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

// Swapping hands the old context to the other object, whose destructor frees it; self-assignment
// changes nothing.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(ctx_, other.ctx_);
  return *this;
}

void Sha256::update(const std::uint8_t* data, std::size_t size) {
  EVP_DigestUpdate(ctx_, data, size);
}

// Ends the computation: the context takes no more updates afterwards. SHA-256 always fills the 32
// bytes exactly.
std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  return out;
}

std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finish();
}

}  // namespace montaro::engine::blobs::detail
