// The folders a run wants: trees walked without links or dot-folders, a tree past 2000 folders
// given the look on its root alone, single folders as they are, sorted without repeats.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/assets/explorer/wanted_folders.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

// Makes n folders directly below the root, which itself comes on top when the walk counts.
void make_sub_folders(const fs::path& root, int n) {
  for (int i = 0; i < n; ++i) fs::create_directories(root / ("f" + std::to_string(i)));
}

// 1999 folders and the root make 2000, which is not more than the cap. The root is in front
// because its key is the beginning of all the others.
TEST(WantedFolders, ATreeOf2000FoldersIsTakenWhole) {
  test::TempDir dir;
  const fs::path root = dir / "Shows";
  make_sub_folders(root, 1999);
  const auto wanted = wanted_folders({root}, {});
  EXPECT_EQ(wanted.size(), 2000u);
  EXPECT_EQ(wanted.front(), root);
}

// One folder more makes 2001, and the result falls back to the root.
TEST(WantedFolders, ATreeOf2001FoldersGivesItsRootAlone) {
  test::TempDir dir;
  const fs::path root = dir / "Shows";
  make_sub_folders(root, 2000);
  EXPECT_EQ(wanted_folders({root}, {}), std::vector<fs::path>{root});
}

TEST(WantedFolders, SkipsDotFoldersLinksAndFiles) {
  test::TempDir dir;
  const fs::path root = dir / "Shows";
  fs::create_directories(root / "Ep1/Footage");
  // The folder inside shows that the walk doesn't enter a dot-folder, besides leaving out the
  // dot-folder itself.
  fs::create_directories(root / ".cache/inner");
  fs::create_directories(root / "Ep1/.git/objects");
  fs::create_directories(dir / "outside/deep");
  fs::create_directory_symlink(dir / "outside", root / "linked");
  test::put_file(root / "Ep1/clip.mov", "x");
  const auto wanted = wanted_folders({root}, {});
  EXPECT_EQ(wanted, (std::vector<fs::path>{root, root / "Ep1", root / "Ep1/Footage"}));
}

// The link points to a real folder, yet a root is judged without following it.
TEST(WantedFolders, ARootThatIsALinkOrMissingGivesNothing) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(wanted_folders({dir / "link", dir / "missing"}, {}).empty());
}

// Ep1 exists below Acme but must not appear, as single folders are not walked. Each folder is
// given twice, with and without the trailing "/", and the first spelling stays.
TEST(WantedFolders, SingleFoldersAreNotWalkedAndRepeatsGo) {
  test::TempDir dir;
  fs::create_directories(dir / "W/Acme/Ep1");
  fs::create_directories(dir / "T");
  const auto wanted = wanted_folders({dir / "T", dir / "T/"}, {dir / "W/Acme", dir / "W/Acme/"});
  EXPECT_EQ(wanted, (std::vector<fs::path>{dir / "T", dir / "W/Acme"}));
}

}  // namespace
}  // namespace montaro::assets::explorer
