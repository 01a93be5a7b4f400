#pragma once
// A file read and written at given positions, never through a shared file position, so that
// several threads can use one handle at once.

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace montaro::platform {

// Failures carry the system's words and number ("No such file or directory (os error 2)") with the
// errno code; a read that meets the end of the file first is std::errc::io_error.
class PositionalFile {
 public:
  static base::Result<PositionalFile> open_read(const std::filesystem::path& path);
  // Created, or truncated when it exists, for writing.
  static base::Result<PositionalFile> create(const std::filesystem::path& path);

  base::Result<std::uint64_t> size() const;
  // All of `out`, from `offset` on.
  base::Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // All of `bytes`, at `offset`.
  base::Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
  // The file's length becomes `length`; what was never written reads as zeros.
  base::Status set_length(std::uint64_t length) const;
  // Written data and the length on the disk.
  base::Status flush() const;

 private:
  explicit PositionalFile(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace montaro::platform
