#pragma once
// The digest pair of a file the caller has open already; the size picks the one- or two-thread way.

#include <cstdint>

#include "engine/detail/fd.hpp"
#include "engine/sha/sha256_file.hpp"

namespace montaro::engine::detail {

base::Result<FileDigests> digest_open_file(const Fd& fd, std::uint64_t expected_size);

}  // namespace montaro::engine::detail
