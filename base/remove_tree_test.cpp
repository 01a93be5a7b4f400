/*
 * Runs the removal functions on real temporary folders, checking both what disappears and what
 * must survive. Links are tried inside the tree and as its top entry, and the reasons are checked
 * for missing, refused and unreachable paths.
 */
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
  // "Top" is itself a link to a folder, so only the link may go; the file read next shows that its
  // target kept its content.
  EXPECT_TRUE(remove_tree_no_follow(dir / "Top"));
  EXPECT_EQ(test::read_file(dir / "Outside" / "keep"), "k");
  EXPECT_TRUE(remove_tree_no_follow(dir / "Never"));
}

TEST(RemoveTree, AnswersWhyItCouldNotRemove) {
  test::TempDir dir;
  test::put_file(dir / "Tree" / "a" / "file", "f");
  // A std::error_code is true when it holds an error, so EXPECT_FALSE means success here.
  EXPECT_FALSE(remove_tree_no_follow_reason(dir / "Tree"));
  EXPECT_FALSE(fs::exists(dir / "Tree"));
  EXPECT_FALSE(remove_tree_no_follow_reason(dir / "Never")) << "nothing there is no failure";
  // Here the parent is missing too, so opening it gives ENOENT, which is answered as success.
  EXPECT_FALSE(remove_tree_no_follow_reason(dir / "Never" / "deeper"));
  EXPECT_EQ(remove_tree_no_follow_reason(dir / ".."), std::errc::invalid_argument);
  // A parent that is a file: the entry can't be reached, and the system says why.
  test::put_file(dir / "plain", "p");
  EXPECT_EQ(remove_tree_no_follow_reason(dir / "plain" / "x"), std::errc::not_a_directory);
}

}  // namespace
}  // namespace montaro::base
