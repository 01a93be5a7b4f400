#include "engine/blobs/detail/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace montaro::engine::blobs::detail {

namespace {

// Bytes handed to one write call. The kernel sizes new page-cache folios after the write, and a
// write of megabytes asks for folios that large: on fragmented memory finding them means
// compaction, and writing runs at a fraction of memory speed. Calls of this size stay near it.
constexpr std::size_t write_call_bytes = 256 * 1024;

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

base::Result<Fd> open_read(const std::filesystem::path& path) {
  // Opened without waiting, so a pipe or a device standing at the name can't hold the caller in
  // open(); only a regular file goes on to be read, with blocking reads again.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(std::string("not a regular file"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return base::fail(errno_text(errno));
  return fd;
}

base::Result<std::size_t> read_some(const Fd& fd, std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd.get(), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::fail(errno_text(errno));
  }
}

base::Status write_all(const Fd& fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd.get(), data, std::min(size, write_call_bytes));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

base::Status pwrite_all(const Fd& fd, const std::uint8_t* data, std::size_t size,
                        std::uint64_t offset) {
  while (size > 0) {
    ssize_t n =
        ::pwrite(fd.get(), data, std::min(size, write_call_bytes), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    data += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

base::Status pwritev_all(const Fd& fd, std::span<const std::span<const std::uint8_t>> pieces,
                         std::uint64_t offset) {
  std::vector<iovec> vec;
  vec.reserve(pieces.size());
  for (auto piece : pieces)
    if (!piece.empty()) vec.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
  for (std::size_t first = 0; first < vec.size();) {
    // This call's pieces: up to write_call_bytes, the last one cut there.
    std::size_t count = 0;
    std::size_t bytes = 0;
    while (first + count < vec.size() && count < IOV_MAX && bytes < write_call_bytes)
      bytes += vec[first + count++].iov_len;
    iovec& last = vec[first + count - 1];
    const std::size_t cut = bytes > write_call_bytes ? bytes - write_call_bytes : 0;
    last.iov_len -= cut;
    ssize_t n = ::pwritev(fd.get(), vec.data() + first, static_cast<int>(count),
                          static_cast<off_t>(offset));
    last.iov_len += cut;
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    offset += static_cast<std::uint64_t>(n);
    // A short write leaves the rest of a piece for the next call.
    for (auto done = static_cast<std::size_t>(n); done > 0 && first < vec.size();) {
      const std::size_t take = std::min(done, vec[first].iov_len);
      vec[first].iov_base = static_cast<std::uint8_t*>(vec[first].iov_base) + take;
      vec[first].iov_len -= take;
      done -= take;
      if (vec[first].iov_len == 0) ++first;
    }
  }
  return {};
}

}  // namespace montaro::engine::blobs::detail
