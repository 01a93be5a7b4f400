// The folder a marker file goes into, and a write that never replaces what is there.

#include "app/review/markers/marker_save.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::review {
namespace {

namespace fs = std::filesystem;

TEST(ExportFolder, AnAbsoluteFolderOnceLinksAreFollowed) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  test::write_file(dir / "file.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "to-real");
  fs::create_symlink(dir / "file.txt", dir / "to-file");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::string dest;
    bool ok;
  };
  const Case cases[] = {
      {(dir / "real").string(), true},
      {"  " + (dir / "real").string() + "\t\u3000", true},
      {(dir / "to-real").string(), true},
      {(dir / "missing").string(), false},
      {(dir / "file.txt").string(), false},
      {(dir / "to-file").string(), false},
      {(dir / "dangling").string(), false},
      {"real", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    auto folder = export_folder(c.dest);
    EXPECT_EQ(bool(folder), c.ok) << c.dest;
    if (!folder) {
      EXPECT_EQ(folder.error().message(), "Choose a folder that exists.");
    }
  }
  EXPECT_EQ(*export_folder(" " + (dir / "real").string() + " "), dir / "real");
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteNewFile, WritesAndNeverReplaces) {
  test::TempDir dir;
  ASSERT_TRUE(write_new_file(dir.path(), "A markers.edl", "one\r\n"));
  EXPECT_EQ(test::read_file(dir / "A markers.edl"), "one\r\n");

  auto again = write_new_file(dir.path(), "A markers.edl", "two\r\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "There is already a file named \"A markers.edl\" in that folder. Move or rename it, "
            "then export again.");
  EXPECT_EQ(test::read_file(dir / "A markers.edl"), "one\r\n");

  // A link of that name is left alone, and so is what it points at.
  test::write_file(dir / "target.txt", "kept");
  fs::create_symlink(dir / "target.txt", dir / "B markers.edl");
  fs::create_symlink(dir / "nowhere", dir / "C markers.edl");
  fs::create_directory(dir / "D markers.edl");
  for (const char* name : {"B markers.edl", "C markers.edl", "D markers.edl"}) {
    EXPECT_FALSE(write_new_file(dir.path(), name, "three")) << name;
  }
  EXPECT_EQ(test::read_file(dir / "target.txt"), "kept");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(fs::is_symlink(dir / "B markers.edl"));
  // Nothing of the temporary files stays behind.
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"A markers.edl", "B markers.edl", "C markers.edl",
                                      "D markers.edl", "target.txt"}));
}

TEST(WriteNewFile, ASystemRefusalIsNamed) {
  test::TempDir dir;
  const std::string long_name = std::string(300, 'x') + " markers.edl";
  auto written = write_new_file(dir.path(), long_name, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "Couldn't write " + (dir / long_name).string() + ": File name too long");
  EXPECT_TRUE(folder_entries(dir.path()).empty());
  auto gone = write_new_file(dir / "missing", "A markers.edl", "x");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("Couldn't write "));
}

}  // namespace
}  // namespace montaro::review
