/*
 * Closes the held descriptor on replacement or on request, and hands it over in move assignment.
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace montaro::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::close() {
  // Released first, so the destructor cannot close the same number again.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace montaro::base
