#include <gtest/gtest.h>

#include <filesystem>

#include "app/storage/storage_report.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

TEST(MeasuredFolders, KeepsEachFolderOnceShortestFirst) {
  test::TempDir tmp;
  const std::string t = tmp.path().string();
  for (const char* folder : {"shots/day 1", "Shots", "shots 2", "real", "places/a"})
    fs::create_directories(tmp / folder);
  test::write_file(tmp / "a-file", "x");
  fs::create_directory_symlink(tmp / "real", tmp / "link");

  const std::vector<std::string> candidates = {
      t + "/shots/day 1",  // inside a shorter one that comes later
      t + "/shots",
      t + "/shots/",           // the same folder again
      t + "/places/../shots",  // and again, written another way
      t + "/Shots",            // another folder: case counts here
      t + "/shots 2",          // beside, not inside
      t + "/gone",             // missing
      t + "/a-file",           // not a folder
      t + "/link",             // a link to a folder is measured
      t + "/places/a",
      "D:\\Shots",  // a Windows path names no folder here
      "relative/shots",
  };
  EXPECT_EQ(measured_folders(candidates),
            (std::vector<std::string>{t + "/link", t + "/shots", t + "/Shots", t + "/shots 2",
                                      t + "/places/a"}));
  EXPECT_TRUE(measured_folders({}).empty());
}

TEST(MeasuredFolders, EverythingLiesInsideTheRootFolder) {
  test::TempDir tmp;
  EXPECT_EQ(measured_folders({tmp.path().string(), "/", "/"}), (std::vector<std::string>{"/"}));
}

}  // namespace
}  // namespace montaro::storage
