/*
 * Checks the claim on a real temporary folder, with every copy living in one process. That works
 * because each claim opens the lock file anew, and flock treats separate opens as rivals.
 */
#include "shell/detail/single_instance.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::shell {
namespace {

TEST(SingleInstance, ALaterStartCallsTheFirstAndEnds) {
  test::TempDir dir;
  auto first = SingleInstance::claim(dir.path(), "app.montaro.desktop");
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->take_calls(), 0);

  for (int start = 1; start <= 2; ++start) {
    auto later = SingleInstance::claim(dir.path(), "app.montaro.desktop");
    ASSERT_TRUE(later.ok());
    EXPECT_FALSE(*later);
    // The count is 1 in both rounds, since take_calls empties the queue each time.
    EXPECT_EQ((*first)->take_calls(), 1);
  }

  first->reset();
  auto after = SingleInstance::claim(dir.path(), "app.montaro.desktop");
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after) << "the lock is free once the first copy ended";
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  test::TempDir dir;
  // An ordinary file is enough to stand in the way, as bind fails on any existing path.
  test::write_file(dir / "app.sock", "left over");
  auto first = SingleInstance::claim(dir.path(), "app");
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  EXPECT_TRUE(*first);
}

}  // namespace
}  // namespace montaro::shell
