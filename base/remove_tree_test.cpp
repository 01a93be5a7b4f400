#include "base/remove_tree.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::base {
namespace {

namespace fs = std::filesystem;

TEST(RemoveTree, NeverFollowsALink) {
  test::TempDir dir;
  test::put_file(dir / "Outside" / "keep", "k");
  test::put_file(dir / "Tree" / "a" / "b" / "file", "f");
  fs::create_directory_symlink(dir / "Outside", dir / "Tree" / "a" / "link");
  EXPECT_TRUE(remove_tree_no_follow(dir / "Tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Tree")));
  fs::create_directory_symlink(dir / "Outside", dir / "Top");
  EXPECT_TRUE(remove_tree_no_follow(dir / "Top"));
  EXPECT_EQ(test::read_file(dir / "Outside" / "keep"), "k");
  EXPECT_TRUE(remove_tree_no_follow(dir / "Never"));
}

}  // namespace
}  // namespace montaro::base
