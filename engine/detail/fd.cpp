/*
 * Wraps POSIX open, read, write and pwrite so that a failure comes back as a value holding the
 * system's error text. Reads and writes that a signal interrupts are repeated.
 */
#include "engine/detail/fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace montaro::engine::detail {

std::string errno_text(int err) { return std::strerror(err); }

base::Result<Fd> open_read(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(errno_text(errno));
  return Fd(fd);
}

// May return fewer bytes than asked for; 0 for a non-zero size means end of file.
base::Result<std::size_t> read_some(const Fd& fd, std::uint8_t* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd.get(), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return base::fail(errno_text(errno));
  }
}

base::Status write_all(const Fd& fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno_text(errno));
    }
    // A write may take only part: of 10 bytes with 4 taken, the next pass offers the last 6.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Leaves the descriptor's own file position alone, as offset advances here.
base::Status pwrite_all(const Fd& fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd.get(), data, size, static_cast<off_t>(offset));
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

}  // namespace montaro::engine::detail
