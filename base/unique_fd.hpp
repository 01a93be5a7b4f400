#pragma once
// An owned POSIX file descriptor, closed when its owner goes.

#include <utility>

#include "base/error.hpp"

namespace montaro::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held, if any, and holds `fd` instead; a failing close is not reported.
  void reset(int fd = -1);
  // Closes now and reports a failure, which for a written file can be the first sign of a lost
  // write; the descriptor is gone either way.
  Status close();

 private:
  int fd_ = -1;
};

}  // namespace montaro::base
