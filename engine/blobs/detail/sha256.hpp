#pragma once
// A SHA-256 computation over OpenSSL, kept out of the public headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;

namespace montaro::engine::blobs::detail {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  void update(const std::uint8_t* data, std::size_t size);
  std::array<std::uint8_t, 32> finish();

 private:
  evp_md_ctx_st* ctx_;
};

// The digest of bytes already in memory.
std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> bytes);

}  // namespace montaro::engine::blobs::detail
