/*
 * Checks birth times against the order in which a folder and a file are made, and against the
 * file's modification time, comparing whole seconds.
 */
#include "platform/birth_time.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

TEST(BirthTime, AFileMadeNowIsBornAfterItsFolderAndMissingOnesHaveNone) {
  test::TempDir dir;
  const auto folder = birth_time(dir.path());
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // examined.
  std::ofstream(dir.path() / "new.txt") << "x";
  const auto file = birth_time(dir.path() / "new.txt");
  EXPECT_FALSE(birth_time(dir.path() / "missing.txt"));
  if (!folder || !file) GTEST_SKIP() << "this file system keeps no birth times";
  EXPECT_GE(file->seconds, folder->seconds);
  EXPECT_LT(file->nanoseconds, 1'000'000'000u);
  // The modification time may follow it but never come before it.
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "new.txt").c_str(), &info), 0);
  EXPECT_LE(file->seconds, info.st_mtim.tv_sec);
}

}  // namespace
}  // namespace montaro::platform
