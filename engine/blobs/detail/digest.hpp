#pragma once
// The digest pair of a file the caller has open already; the size picks the one- or two-thread way.

#include <cstdint>
#include <stop_token>

#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::engine::blobs::detail {

base::Result<FileDigests> digest_open_file(const Fd& fd, std::uint64_t expected_size);

// The same over at most `limit` bytes, for files whose size was seen before they were opened: a
// file that reads on past it (one of /proc's, or one growing) costs no more than that. Between
// blocks it gives up once `stop` is requested, with the code std::errc::operation_canceled.
base::Result<FileDigests> digest_open_file_upto(const Fd& fd, std::uint64_t limit,
                                                const std::stop_token& stop);

}  // namespace montaro::engine::blobs::detail
