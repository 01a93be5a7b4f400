/*
 * Checks set_modified_and_close on a real temporary file and on an opening that already failed.
 */
#include "app/resolve_files/project_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "tests/support/test_support.hpp"

namespace montaro::resolve_files {
namespace {

TEST(SetModifiedAndClose, SetsOnlyTheModificationTimeAndPassesAFailedOpeningOn) {
  test::TempDir dir;
  const auto file = dir / "Edit v3.drp";
  test::write_file(file, "version");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // The quarter second shows that the part below a second is carried over: 250 ms must come back
  // as 250,000,000 ns.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1618223408)) +
                    std::chrono::milliseconds(250);
  base::UniqueFd opened(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(set_modified_and_close(std::move(opened), when));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1618223408);
  EXPECT_EQ(after.st_mtim.tv_nsec, 250'000'000);
  // The access time is compared with the one read before the call, down to the nanosecond.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);

  // A failed opening must keep its own text, with nothing put before it.
  auto refused = set_modified_and_close(base::fail("open Edit v4.drp: Permission denied"), when);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "open Edit v4.drp: Permission denied");
}

}  // namespace
}  // namespace montaro::resolve_files
