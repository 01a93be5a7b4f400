// The bookmarks file itself: replaced through a temporary file with its mode kept, every other
// byte as it was, and left alone when it is a link, not a plain file, or already right.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/assets/explorer/bookmarks_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh temporary folder with nothing in it, not even the folder of the
// bookmarks file; a test that needs one makes it.
class BookmarksFile : public testing::Test {
 protected:
  fs::path file() const { return dir / "config/gtk-3.0/bookmarks"; }
  unsigned mode_of(const fs::path& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Tells a rewrite from no write at all: a file replaced through a temporary one gets a new inode
  // even if its bytes are the same.
  ino_t inode_of(const fs::path& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_ino;
  }
  const fs::path target = "/home/ann/My Shows";
  test::TempDir dir;
};

TEST_F(BookmarksFile, ComesFromTheConfigHome) {
  // Answers from a map, so the test neither depends on the real environment nor changes it.
  auto env = [](std::map<std::string, std::string> values) -> EnvRead {
    return [values](const char* name) -> std::optional<std::string> {
      const auto found = values.find(name);
      return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
  };
  EXPECT_EQ(bookmarks_file(env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})),
            fs::path("/c/gtk-3.0/bookmarks"));
  EXPECT_EQ(bookmarks_file(env({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}})),
            fs::path("/h/.config/gtk-3.0/bookmarks"));
  EXPECT_EQ(bookmarks_file(env({})), std::nullopt);
}

TEST_F(BookmarksFile, OnOffOnKeepsEveryOtherByteAndTheMode) {
  // Not UTF-8, no final line feed, and big enough that nothing reads it a piece at a time.
  std::string fixture = "file:///home/ann/Footage Footage\n";
  // Each line is 17 bytes beside its number, which makes about 429 kB in all.
  for (int i = 0; i < 20000; ++i) fixture += "sftp://host/" + std::to_string(i) + " \xe9t\xe9\n";
  fixture += "file:///last";
  test::put_file(file(), fixture);
  // No usual default gives 0604, so finding it afterwards shows that the mode was carried over
  // from the old file.
  ASSERT_EQ(::chmod(file().c_str(), 0604), 0);

  ASSERT_TRUE(keep_bookmark(file(), target));
  const std::string on = test::read_file(file());
  // The fixture has no final feed, so one goes in ahead of our line and none after it. Taking the
  // line out can then give back the fixture byte for byte.
  EXPECT_EQ(on, fixture + "\nfile:///home/ann/My%20Shows Montaro");
  EXPECT_EQ(mode_of(file()), 0604u);
  ASSERT_TRUE(keep_bookmark(file(), std::nullopt));
  EXPECT_EQ(test::read_file(file()), fixture);
  ASSERT_TRUE(keep_bookmark(file(), target));
  EXPECT_EQ(test::read_file(file()), on);
  EXPECT_EQ(mode_of(file()), 0604u);
  EXPECT_EQ(test::folder_tree(file().parent_path()).size(), 1u);  // no temporary file left
}

// Comparing the bytes alone would not do, since a needless rewrite would leave the same text; the
// inode shows that none took place.
TEST_F(BookmarksFile, AFileAlreadyRightIsNotWritten) {
  test::put_file(file(), "file:///home/ann/My%20Shows Montaro\n");
  const ino_t before = inode_of(file());
  ASSERT_TRUE(keep_bookmark(file(), target));
  EXPECT_EQ(inode_of(file()), before);
}

TEST_F(BookmarksFile, MissingFileIsMadeOnlyWhenOn) {
  ASSERT_TRUE(keep_bookmark(file(), std::nullopt));
  // The folder is checked rather than the file, as making it would already be a trace on a PC
  // where the entry is off.
  EXPECT_FALSE(fs::exists(file().parent_path()));
  ASSERT_TRUE(keep_bookmark(file(), target));
  EXPECT_EQ(test::read_file(file()), "file:///home/ann/My%20Shows Montaro\n");
}

TEST_F(BookmarksFile, AFileBeyondAnyRealListIsLeftAlone) {
  // Just past the 64 MiB limit, and sparse so that it takes up hardly any disk space.
  test::make_sparse_file(file(), std::uintmax_t{65} << 20);
  const ino_t before = inode_of(file());
  EXPECT_TRUE(keep_bookmark(file(), target));
  EXPECT_EQ(inode_of(file()), before);
  EXPECT_EQ(fs::file_size(file()), std::uintmax_t{65} << 20);
}

TEST_F(BookmarksFile, ALinkIsLeftAlone) {
  const fs::path real = dir / "elsewhere/bookmarks";
  test::put_file(real, "file:///x X\n");
  fs::create_directories(file().parent_path());
  fs::create_symlink(real, file());
  ASSERT_TRUE(keep_bookmark(file(), target));
  // Both ends matter: the link must not be swapped for a plain file, and its target must not be
  // written through it.
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(test::read_file(real), "file:///x X\n");
}

// The open itself succeeds on a folder, so this case rests on the later check for a plain file.
TEST_F(BookmarksFile, AFolderInItsPlaceIsLeftAlone) {
  fs::create_directories(file());
  EXPECT_TRUE(keep_bookmark(file(), target));
  EXPECT_TRUE(fs::is_directory(file()));
}

// The link lies at the exact name of the temporary file, so a write that followed it would
// overwrite the victim. The victim must keep its text while the bookmarks are still updated.
TEST_F(BookmarksFile, APlantedTemporaryLinkIsNotFollowed) {
  const fs::path victim = dir / "victim";
  test::put_file(victim, "keep");
  test::put_file(file(), "file:///a A\n");
  fs::create_symlink(victim, file().parent_path() / ".bookmarks.montaro-partial");
  ASSERT_TRUE(keep_bookmark(file(), target));
  EXPECT_EQ(test::read_file(victim), "keep");
  EXPECT_EQ(test::read_file(file()), "file:///a A\nfile:///home/ann/My%20Shows Montaro\n");
}

}  // namespace
}  // namespace montaro::assets::explorer
