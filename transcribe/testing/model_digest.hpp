#pragma once
// Size and SHA-256 of a generated model, as a download's description names them.

#include <cstdint>
#include <filesystem>
#include <string>

namespace montaro::transcribe::testing {

struct ModelDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// Throws when the file cannot be read: the test that asked has nothing to serve.
ModelDigest test_model_digest(const std::filesystem::path& path);

}  // namespace montaro::transcribe::testing
