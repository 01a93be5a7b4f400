/*
 * Runs the same table of paths against `open_folder_beneath` and `walk_folder_beneath`, so that
 * both must agree on the folder reached, the errno and the part named at fault. A fresh tree is
 * built for each run, with links to the inside, to the outside and to nowhere. Further tests reach
 * more folders through one `FoldersBeneath` than it keeps open, and check how paths are split.
 */
#include "base/beneath.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.hpp"

namespace montaro::base {
namespace {

namespace fs = std::filesystem;

using Opener = Expected<UniqueFd, BeneathError> (*)(int, std::string_view, bool);

// Device and inode together identify a folder, whatever path led to it. `lstat` leaves a link at
// the end of `path` unfollowed, so a link to the right folder would not pass as that folder.
bool same_folder(int fd, const fs::path& path) {
  struct stat a{}, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// openat2 and the walk it falls back to answer alike.
class Beneath : public ::testing::TestWithParam<Opener> {
 protected:
  void SetUp() override {
    // The targets have to exist before the links: `outside` is a real folder, so a call that
    // followed "a/out" would succeed and be noticed, rather than fail with ENOENT.
    fs::create_directories(root / "a" / "b");
    fs::create_directories(outside);
    test::write_file(root / "a" / "file", "x");
    fs::create_symlink(outside, root / "a" / "out");
    fs::create_symlink(root / "a" / "b", root / "inside");  // a link even to a folder inside
    fs::create_symlink(outside / "nowhere", root / "dangling");
    auto fd = open_folder(root);
    ASSERT_TRUE(fd.ok());
    root_fd = std::move(*fd);
  }

  // `root` and `outside` are initialised from `dir`, so `dir` must stay declared before them.
  test::TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  UniqueFd root_fd;
};

// The cases share one tree and run in order, so folders made by one are there for the next. In the
// EINVAL cases `at` ends with the bad part: "a//b" gives "a/", whose last part is empty, and "/a"
// gives an empty text.
TEST_P(Beneath, ReachesFoldersAndRefusesEverythingElse) {
  struct Case {
    std::string relative;
    bool create;
    int err;  // 0: opened
    std::string at;
  } cases[] = {
      {"", false, 0, ""},
      {"a", false, 0, ""},
      {"a/b", false, 0, ""},
      {"a/b/new/deeper", true, 0, ""},
      {"a/missing/x", false, ENOENT, "a/missing"},
      {"a/out", false, ELOOP, "a/out"},
      {"a/out", true, ELOOP, "a/out"},
      {"a/out/made", true, ELOOP, "a/out"},
      {"inside/x", true, ELOOP, "inside"},
      {"dangling", true, ELOOP, "dangling"},
      {"dangling/x", true, ELOOP, "dangling"},
      {"a/file", false, ENOTDIR, "a/file"},
      {"a/file/x", true, ENOTDIR, "a/file"},
      {"a//b", false, EINVAL, "a/"},
      {"/a", false, EINVAL, ""},
      {"a/./b", false, EINVAL, "a/."},
      {"a/..", false, EINVAL, "a/.."},
      {"../outside", true, EINVAL, ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    // Default arguments are not part of a function pointer's type, so `create` has to be passed
    // here.
    auto opened = GetParam()(root_fd.get(), c.relative, c.create);
    if (c.err == 0) {
      ASSERT_TRUE(opened.ok()) << opened.error().err;
      EXPECT_TRUE(same_folder(opened->get(), root / c.relative));
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().err, c.err);
      EXPECT_EQ(opened.error().at, c.at);
    }
  }
  // Nothing was made through a link.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir / "outside" / "nowhere"));
  // `symlink_status` does not follow a link at the end, so only a real folder passes.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "a" / "b" / "new" / "deeper")));
}

INSTANTIATE_TEST_SUITE_P(OpenAndWalk, Beneath, ::testing::Values(&open_folder_beneath, &walk_folder_beneath),
                         [](const ::testing::TestParamInfo<Opener>& param_info) {
                           return std::string(param_info.param == &open_folder_beneath ? "openat2" : "walk");
                         });

// With 40 folders against a `kept` of 32, the second round can't be served from open descriptors
// alone. Each descriptor is compared before the next `folder` call, which may end its validity.
TEST(FoldersBeneath, KeepsRecentFoldersAndWalksTheRestFromTheirAncestors) {
  test::TempDir dir;
  fs::create_directories(dir / "root" / "x");
  fs::create_directories(dir / "outside");
  auto folders = FoldersBeneath::open(dir / "root");
  ASSERT_TRUE(folders.ok());
  // More folders than are kept open, each reached again afterwards.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      const std::string rel = "x/" + std::to_string(i) + "/y";
      auto fd = folders->folder(rel, true);
      ASSERT_TRUE(fd.ok()) << rel;
      EXPECT_TRUE(same_folder(*fd, dir / "root" / rel)) << rel;
    }
  }
  // A link below a kept folder is named from the root.
  fs::create_symlink(dir / "outside", dir / "root" / "x" / "link");
  // Reaching "x" first makes it a kept ancestor, from which the walk to "x/link/z" can start. The
  // error must still say "x/link", not just "link".
  ASSERT_TRUE(folders->folder("x").ok());
  auto through = folders->folder("x/link/z", true);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().err, ELOOP);
  EXPECT_EQ(through.error().at, "x/link");
  EXPECT_TRUE(through.error().refused());
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // An empty path hands back the root's own descriptor, not a duplicate.
  EXPECT_EQ(folders->folder("").value(), folders->root());

  EXPECT_FALSE(FoldersBeneath::open(dir / "nope").ok());
}

TEST(FoldersBeneath, SplitParent) {
  EXPECT_EQ(split_parent("a/b/c"), (std::pair<std::string_view, std::string_view>{"a/b", "c"}));
  EXPECT_EQ(split_parent("c"), (std::pair<std::string_view, std::string_view>{"", "c"}));
}

}  // namespace
}  // namespace montaro::base
