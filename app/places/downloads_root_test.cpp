/*
 * Checks where the downloads root is read from, which typed folders are accepted, and which drive
 * a path is assigned to. The tests use a real temporary folder and a real settings store, because
 * set_downloads_root makes folders and writes to them. Refusals are checked twice: by the sentence
 * returned and by the earlier setting still being there.
 */
#include "app/places/downloads_root.hpp"

#include <gtest/gtest.h>

#include "app/core/adapted_texts.hpp"
#include "app/core/settings.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::places {
namespace {

namespace fs = std::filesystem;

class DownloadsRootTest : public ::testing::Test {
 protected:
  std::optional<std::string> stored() { return core::get_setting(*t.state, "downloads_root"); }

  // Comes before the state, so a value from the developer's own environment is out of the way
  // before anything can read it.
  test::EnvGuard no_env{"MONTARO_DOWNLOADS_ROOT", std::nullopt};
  test::TestState t;
  test::TempDir here;
};

TEST_F(DownloadsRootTest, TheSettingElseTheEnvironmentElseNone) {
  EXPECT_EQ(downloads_root_dir(*t.state), std::nullopt);
  t.set("downloads_root", "");
  EXPECT_EQ(downloads_root_dir(*t.state), std::nullopt);
  {
    // An empty variable counts as unset, just like the empty setting stored above.
    test::EnvGuard empty{"MONTARO_DOWNLOADS_ROOT", ""};
    EXPECT_EQ(downloads_root_dir(*t.state), std::nullopt);
  }
  test::EnvGuard env{"MONTARO_DOWNLOADS_ROOT", "/from/env"};
  EXPECT_EQ(downloads_root_dir(*t.state), fs::path("/from/env"));
  t.set("downloads_root", "/from/settings");
  EXPECT_EQ(downloads_root_dir(*t.state), fs::path("/from/settings"));
}

TEST_F(DownloadsRootTest, OnlyAbsolutePathsOfThisPcAreTaken) {
  t.set("downloads_root", "/before");
  // "/mnt/data\Montaro" begins with "/" and so passes the test for an absolute path; it is the
  // check for Windows forms that refuses it.
  for (const char* typed :
       {"", "   ", "relative/Montaro", "./Montaro", "D:\\Montaro", "d:/Montaro",
        "D:", "\\\\server\\share\\Montaro", "\\\\?\\C:\\Montaro", "/mnt/data\\Montaro", "\u3000"}) {
    auto set = set_downloads_root(*t.state, typed);
    ASSERT_FALSE(set) << typed;
    EXPECT_EQ(set.error().full_text(), core::k_choose_drive_folder) << typed;
  }
  EXPECT_EQ(stored(), "/before");
}

TEST_F(DownloadsRootTest, TheFolderIsMadeTestedAndStoredTrimmedAsTyped) {
  // The two trailing slashes must survive in the setting: only white space around the text is
  // trimmed, and the path is not normalized.
  const std::string typed = (here.path() / "New" / "deep").string() + "//";
  ASSERT_TRUE(set_downloads_root(*t.state, " \t" + typed + "\u00a0\n"));
  EXPECT_EQ(stored(), typed);
  EXPECT_TRUE(fs::is_directory(here.path() / "New" / "deep"));
  EXPECT_FALSE(fs::exists(here.path() / "New" / "deep" / ".montaro-write-test"));
  // An existing folder is taken again, a test file left behind by an earlier run replaced.
  test::write_file(here.path() / "New" / "deep" / ".montaro-write-test", "old");
  ASSERT_TRUE(set_downloads_root(*t.state, typed));
  EXPECT_FALSE(fs::exists(here.path() / "New" / "deep" / ".montaro-write-test"));
}

TEST_F(DownloadsRootTest, FoldersThatCantBeMadeOrWrittenKeepTheOldSetting) {
  t.set("downloads_root", "/before");
  test::write_file(here.path() / "file", "x");
  // A regular file stands where a parent folder would be needed, so making the folder fails and
  // the trial write is never reached.
  auto set = set_downloads_root(*t.state, (here.path() / "file" / "sub").string());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().full_text(),
            "Montaro can't use that folder: Not a directory (os error 20)");
  // Where the test file can't be written (here a folder stands in its place).
  fs::create_directories(here.path() / "full" / ".montaro-write-test");
  // Opening a folder for writing fails with "Is a directory", which makes the trial write fail
  // without relying on permissions, which would not stop a test run as root.
  set = set_downloads_root(*t.state, (here.path() / "full").string());
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().full_text(),
            "Montaro can't write in that folder: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(here.path() / "full"));
  EXPECT_EQ(stored(), "/before");
}

TEST_F(DownloadsRootTest, TheDriveOfAPathIsTheLongestMountHoldingIt) {
  // Made canonical because drive_of resolves links before it compares; a temporary folder reached
  // through a link would otherwise not match this root.
  const fs::path disk = fs::canonical(here.path()) / "disk";
  fs::create_directories(disk / "sub");
  const std::vector<platform::DriveInfo> drives = {{"/", "", 100, 10},
                                                   {"/mnt", "", 200, 20},
                                                   {"/mnt/data", "Data", 300, 30},
                                                   {disk.string(), "Disk", 400, 40}};
  // Each drive has its own free space, so the number alone tells which one was chosen.
  const auto free_of = [&](const fs::path& path) -> std::optional<std::uint64_t> {
    auto drive = drive_of(path, drives);
    return drive ? std::optional<std::uint64_t>(drive->free) : std::nullopt;
  };
  EXPECT_EQ(free_of("/mnt/data/Montaro"), 30u);
  EXPECT_EQ(free_of("/mnt/data"), 30u);
  EXPECT_EQ(free_of("/mnt/data/"), 30u);
  // Roots match by whole components: "/mnt/database" only shares letters with "/mnt/data" and
  // falls to "/mnt".
  EXPECT_EQ(free_of("/mnt/database"), 20u);
  // The ".." is worked out before comparing, which leaves /mnt/x and so the drive with 20 free.
  EXPECT_EQ(free_of("/mnt/data/../x"), 20u);
  EXPECT_EQ(free_of("/srv"), 10u);
  EXPECT_EQ(free_of("relative/data"), std::nullopt);
  EXPECT_EQ(free_of("D:\\Montaro"), std::nullopt);
  EXPECT_EQ(drive_of("/mnt/data", {}), std::nullopt);
  // A link into the disk counts as the disk, also for a folder not made yet below it.
  fs::create_directory_symlink(disk / "sub", here.path() / "elsewhere");
  EXPECT_EQ(free_of(here.path() / "elsewhere" / "not yet"), 40u);
}

}  // namespace
}  // namespace montaro::places
