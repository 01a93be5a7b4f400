/*
 * Checks the open-file lookups against files that are really held: one test compares the answers
 * while a holder exists and after it is gone, the other separates this program's own descriptors
 * from those of other processes.
 */
#include "platform/open_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/unique_fd.hpp"
#include "tests/support/held_open.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

// Device and inode come from stat, so the lookup is compared by identity and not by name.
FileKey key_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

TEST(FilesHeldOpen, OneLookSeesWhatAnotherProcessHoldsAndForgetsItOnceClosed) {
  test::TempDir tmp;
  const std::filesystem::path file = tmp.path() / "held.mov";
  test::write_file(file, "frames");
  {
    // Holds the file until the block ends; the lookups below it expect the file released.
    test::HeldOpen held(file);
    auto open = files_held_open();
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->contains(key_of(file)));
    EXPECT_EQ(file_held_open(file), true);
  }
  auto open = files_held_open();
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->contains(key_of(file)));
  EXPECT_EQ(file_held_open(file), false);
}

TEST(FileHeldOpen, ThisProgramsOwnReadsCountOnlyWhenAsked) {
  test::TempDir tmp;
  const std::filesystem::path file = tmp.path() / "Project.db";
  test::write_file(file, "pages");
  const base::UniqueFd own(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(own);
  EXPECT_EQ(file_held_open(file), true);
  // `own` is still open here, so false shows that it was left out.
  EXPECT_EQ(file_held_open(file, Holders::other_processes), false);
  test::HeldOpen held(file);
  EXPECT_EQ(file_held_open(file, Holders::other_processes), true);
}

}  // namespace
}  // namespace montaro::platform
