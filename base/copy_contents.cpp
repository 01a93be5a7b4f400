/*
 * Copies until the end of `from`, first with `copy_file_range` and, once that proves unusable for
 * this pair of files, with a read and write loop for the rest.
 */
#include "base/copy_contents.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace montaro::base {

int copy_contents(int from, int to) {
  bool in_kernel = true;
  std::vector<char> buffer;
  while (true) {
    if (in_kernel) {
      // Null offsets make the kernel use and advance both files' own positions.
      const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (copied > 0) continue;
      if (copied == 0) return 0;
      if (errno == EINTR) continue;
      // These errors mean that this way of copying is unavailable here; others, such as ENOSPC,
      // end the copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
      }
      in_kernel = false;  // both offsets stand where the kernel left them
      buffer.resize(256 * 1024);
    }
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // `write` may take fewer bytes than asked, so the remainder is offered again.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace montaro::base
