#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace montaro::base {
namespace {

// Whether the descriptor is still open in this process.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int new_fd() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  return fds[0];
}

TEST(UniqueFd, ClosesWhenItGoes) {
  const int raw = new_fd();
  {
    UniqueFd fd(raw);
    EXPECT_TRUE(fd.valid());
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, EmptyHoldsNothing) {
  UniqueFd fd;
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(fd);
  EXPECT_EQ(fd.get(), -1);
  EXPECT_TRUE(fd.close());
  // A failed open leaves -1, which is no descriptor to close.
  UniqueFd failed(::open("/nonexistent/path", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failed.valid());
}

TEST(UniqueFd, MovesOwnership) {
  const int a = new_fd();
  const int b = new_fd();
  UniqueFd first(a);
  UniqueFd second(std::move(first));
  EXPECT_EQ(first.get(), -1);  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(second.get(), a);
  UniqueFd third(b);
  third = std::move(second);  // b is closed, a moves over
  EXPECT_FALSE(is_open(b));
  EXPECT_EQ(third.get(), a);
  EXPECT_TRUE(is_open(a));
  auto& self = third;
  third = std::move(self);
  EXPECT_TRUE(is_open(a));
}

TEST(UniqueFd, ReleaseResetAndClose) {
  const int a = new_fd();
  UniqueFd fd(a);
  EXPECT_EQ(fd.release(), a);
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(is_open(a));

  const int b = new_fd();
  fd.reset(a);
  fd.reset(b);
  EXPECT_FALSE(is_open(a));
  EXPECT_EQ(fd.get(), b);

  EXPECT_TRUE(fd.close());
  EXPECT_FALSE(is_open(b));
  EXPECT_FALSE(fd.valid());

  // A close that fails is reported, and the owner still lets go.
  const int c = new_fd();
  UniqueFd stale(c);
  ::close(c);
  auto closed = stale.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), std::strerror(EBADF));
  EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace montaro::base
