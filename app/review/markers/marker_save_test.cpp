// The folder a marker file goes into, and a write that replaces a file of that name whole.

#include "app/review/markers/marker_save.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::review {
namespace {

namespace fs = std::filesystem;

// A link counts as what it leads to: the one to a folder passes, while those to a file or to
// nothing fail. "real" is refused for being relative, whatever the working directory holds.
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
  // The second case ends in a tab and U+3000, the ideographic space, so trimming has to cover more
  // than ASCII. Text that is only spaces trims to an empty path, which isn't absolute.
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
  // The folder handed back is the trimmed path, not the text as given.
  EXPECT_EQ(*export_folder(" " + (dir / "real").string() + " "), dir / "real");
}

// Sorted because a directory iterator gives its entries in no set order.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One folder is used throughout, so the listing at the end covers the leftovers of each write,
// including the one that failed.
TEST(WriteMarkerFile, WritesAndReplacesAFileOrALinkOfThatName) {
  test::TempDir dir;
  ASSERT_TRUE(write_marker_file(dir.path(), "A markers.edl", "one\r\n"));
  EXPECT_EQ(test::read_file(dir / "A markers.edl"), "one\r\n");
  ASSERT_TRUE(write_marker_file(dir.path(), "A markers.edl", "two\r\n"));
  EXPECT_EQ(test::read_file(dir / "A markers.edl"), "two\r\n");

  // A link of that name becomes the file; what it pointed at is left alone.
  test::write_file(dir / "target.txt", "kept");
  // B leads to a file that exists and C to nothing. Writing through the links would change
  // target.txt or create "nowhere"; the checks after the loop rule out both.
  fs::create_symlink(dir / "target.txt", dir / "B markers.edl");
  fs::create_symlink(dir / "nowhere", dir / "C markers.edl");
  for (const char* name : {"B markers.edl", "C markers.edl"}) {
    ASSERT_TRUE(write_marker_file(dir.path(), name, "three")) << name;
    EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(test::read_file(dir / name), "three") << name;
  }
  EXPECT_EQ(test::read_file(dir / "target.txt"), "kept");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A folder of that name is not a file to replace.
  fs::create_directory(dir / "D markers.edl");
  test::write_file(dir / "D markers.edl" / "inside.txt", "kept");
  // The folder holds a file, so the failed write must leave its contents alone as well as the
  // folder itself.
  auto folder = write_marker_file(dir.path(), "D markers.edl", "four");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "Couldn't write " + (dir / "D markers.edl").string() + ": Is a directory");
  EXPECT_EQ(test::read_file(dir / "D markers.edl" / "inside.txt"), "kept");
  // Nothing of the temporary files stays behind.
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"A markers.edl", "B markers.edl", "C markers.edl",
                                      "D markers.edl", "target.txt"}));
}

// The name comes to 312 characters, more than the 255 bytes that common file systems allow for one
// name, so the system refuses it and its reason ends the message.
TEST(WriteMarkerFile, ASystemRefusalIsNamed) {
  test::TempDir dir;
  const std::string long_name = std::string(300, 'x') + " markers.edl";
  auto written = write_marker_file(dir.path(), long_name, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "Couldn't write " + (dir / long_name).string() + ": File name too long");
  // The refused write leaves no temporary file behind either.
  EXPECT_TRUE(folder_entries(dir.path()).empty());
  // The parent folder doesn't exist here, and only the start of the message is checked, not the
  // system's wording.
  auto gone = write_marker_file(dir / "missing", "A markers.edl", "x");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message().starts_with("Couldn't write "));
}

}  // namespace
}  // namespace montaro::review
