/*
 * Hashes a file with the engine's digest code and turns a failed result into an exception, so
 * tests get plain values.
 */
#include "transcribe/testing/model_digest.hpp"

#include <stdexcept>

#include "engine/blobs/sha256_file.hpp"

namespace montaro::transcribe::testing {

ModelDigest test_model_digest(const std::filesystem::path& path) {
  auto digests = engine::blobs::digest_file(path);
  if (!digests) throw std::runtime_error(digests.error().message());
  return {digests->size, digests->sha256_hex()};
}

}  // namespace montaro::transcribe::testing
