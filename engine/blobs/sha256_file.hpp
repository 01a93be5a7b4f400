#pragma once
// The one SHA-256 digest routine of the program, and the single-read digest pair of the publisher.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "engine/blobs/hash.hpp"

namespace montaro::engine::blobs {

using Sha256Digest = std::array<std::uint8_t, 32>;

// 64 lower-case hex digits of the file's SHA-256, read in 1 MiB blocks. Fails with
// "open <path>: <reason>" when the file cannot be opened.
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path);
// The same for a file already open (reached by the caller's own rules), read from where it stands.
base::Result<std::string> sha256_open_file_hex(const base::UniqueFd& file);
// The same for bytes already in memory.
std::string sha256_hex(std::string_view bytes);

struct FileDigests {
  Hash blake3;
  Sha256Digest sha256{};
  std::uint64_t size = 0;  // bytes read

  std::string sha256_hex() const;
};

// BLAKE3 and SHA-256 of one file from one read. Large files are hashed on two threads from the
// same buffers, so BLAKE3 costs no extra time beside SHA-256.
base::Result<FileDigests> digest_file(const std::filesystem::path& path);

}  // namespace montaro::engine::blobs
