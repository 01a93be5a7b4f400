/*
 * Runs the link and rename calls on real folders in a temporary directory, checking after refusals
 * that nothing changed, and looks for a started child in the process list.
 */
#include "platform/folder_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/process_list.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderLink, RenamesNeverReplaceNotEvenAnEmptyFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "From" / "inner");
  fs::create_directories(dir / "EmptyTo");
  test::write_file(dir / "file", "x");
  // An empty folder is the telling case: a plain POSIX rename of a folder would silently replace
  // it.
  for (const fs::path& to : {dir / "EmptyTo", dir / "file"}) {
    auto renamed = rename_no_replace(dir / "From", to);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code(), std::errc::file_exists);
  }
  // Two refused renames must have left the source whole before the one that succeeds.
  EXPECT_TRUE(fs::is_directory(dir / "From" / "inner"));
  ASSERT_TRUE(rename_no_replace(dir / "From", dir / "To"));
  EXPECT_TRUE(fs::is_directory(dir / "To" / "inner"));
}

TEST(FolderLink, ALinkIsReadAndReplacedInOneStep) {
  test::TempDir dir;
  fs::create_directories(dir / "A");
  fs::create_directories(dir / "B");
  ASSERT_TRUE(create_link(dir / "L", dir / "A"));
  EXPECT_EQ(create_link(dir / "L", dir / "B").error().code(), std::errc::file_exists);
  EXPECT_EQ(*link_target(dir / "L"), dir / "A");
  ASSERT_TRUE(replace_link(dir / "L", dir / "B"));
  EXPECT_EQ(*link_target(dir / "L"), dir / "B");
  // Only a link is replaced, and nothing is left beside it.
  EXPECT_FALSE(replace_link(dir / "A", dir / "B"));
  EXPECT_TRUE(fs::is_directory(dir / "A") && !fs::is_symlink(dir / "A"));
  // The three entries are A, B and L; a temporary link left behind by either replace_link() call
  // would be a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  // A plain folder or a missing path gives a successful result holding no path, not an error.
  EXPECT_EQ(*link_target(dir / "A"), std::nullopt);
  EXPECT_EQ(*link_target(dir / "Missing"), std::nullopt);
}

TEST(ProcessList, AStartedChildIsListedByItsProgramName) {
  // The long sleep keeps the child alive while the list is read; it is killed at the end.
  auto child = start_process({.program = "sleep", .arguments = {"600"}});
  ASSERT_TRUE(child) << child.error().full_text();
  auto names = running_process_names();
  ASSERT_TRUE(names) << names.error().full_text();
  EXPECT_NE(std::find(names->begin(), names->end(), "sleep"), names->end());
  EXPECT_EQ(std::find(names->begin(), names->end(), ""), names->end());
  (void)child->kill();
}

}  // namespace
}  // namespace montaro::platform
