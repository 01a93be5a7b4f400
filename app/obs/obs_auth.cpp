/*
 * Computes the answer to OBS's password challenge with two rounds of SHA-256, each written as
 * base64.
 */
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "app/obs/obs_link.hpp"
#include "base/base64.hpp"

namespace montaro::obs {

namespace {

// If hashing fails, size is set to 0 and no digest bytes are encoded; the caller gets no error.
std::string obs_sha256_base64(const std::string& text) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-256 over memory only fails when the library cannot allocate its context.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    size = 0;
  }
  return base::base64_encode(std::span<const std::uint8_t>(digest.data(), size));
}

}  // namespace

std::string obs_auth_string(std::string_view password, std::string_view salt,
                            std::string_view challenge) {
  // The second round takes this base64 text, not the raw digest, with the challenge straight after
  // it.
  std::string secret = obs_sha256_base64(std::string(password) + std::string(salt));
  return obs_sha256_base64(secret + std::string(challenge));
}

}  // namespace montaro::obs
