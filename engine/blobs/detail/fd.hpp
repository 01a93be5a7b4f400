#pragma once
// An owned file descriptor and the blocking reads and writes the engine does through it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace montaro::engine::blobs::detail {

using Fd = base::UniqueFd;

// The text of errno.
std::string errno_text(int err);

// Regular files only: anything else at the name is refused before it is read.
base::Result<Fd> open_read(const std::filesystem::path& path);
// Reads up to size bytes, retrying interrupted reads; 0 at the end of the file.
base::Result<std::size_t> read_some(const Fd& fd, std::uint8_t* data, std::size_t size);
base::Status write_all(const Fd& fd, const std::uint8_t* data, std::size_t size);
base::Status pwrite_all(const Fd& fd, const std::uint8_t* data, std::size_t size,
                        std::uint64_t offset);
// The pieces one after another from `offset`, in calls of a few hundred KiB each.
base::Status pwritev_all(const Fd& fd, std::span<const std::span<const std::uint8_t>> pieces,
                         std::uint64_t offset);

}  // namespace montaro::engine::blobs::detail
