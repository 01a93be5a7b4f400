/*
 * Tests the classing of folder texts, the choice of replacement folders and the handling of a link
 * inside the root. The first test works on text alone; the others use a temporary library folder
 * and check both the returned map and what is on disk.
 */
#include "app/checkout/working_folder_defaults.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// The last name is compared only for forms other than kept, so its value in a kept row has no
// effect.
struct FormCase {
  std::string text;
  FolderForm form;
  std::optional<std::string> last;
};

TEST(WorkingFolderDefaults, FormsAndLastNames) {
  // A single leading backslash makes no network path, and in "/mnt/a\b" the backslash belongs to
  // the name, so the last part is "a\b".
  const std::vector<FormCase> cases = {
      {"", FolderForm::kept, std::nullopt},
      {"Cache", FolderForm::kept, std::nullopt},
      {"C:Cache", FolderForm::kept, std::nullopt},
      {"\\Cache", FolderForm::kept, std::nullopt},
      {"D:\\Cache", FolderForm::elsewhere, "Cache"},
      {"d:/Work/Gallery/", FolderForm::elsewhere, "Gallery"},
      {"E:\\", FolderForm::elsewhere, std::nullopt},
      {"\\\\nas\\projects\\Cache", FolderForm::elsewhere, "Cache"},
      {"\\\\nas", FolderForm::elsewhere, std::nullopt},
      {"//nas/share", FolderForm::elsewhere, "share"},
      {"D:\\Cache\\..", FolderForm::elsewhere, std::nullopt},
      {"/mnt/work/Cache", FolderForm::this_pc, "Cache"},
      {"/mnt/a\\b", FolderForm::this_pc, "a\\b"},
      {"/", FolderForm::this_pc, std::nullopt},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(working_folder_form(c.text), c.form) << c.text;
    // A kept text is never renamed, so its last name is never asked for.
    if (c.form != FolderForm::kept) {
      EXPECT_EQ(last_folder_name(c.text), c.last) << c.text;
    }
  }
}

TEST(WorkingFolderDefaults, WhatCantBeUsedHereMovesIntoTheWorkingRoot) {
  test::TempDir dir;
  const fs::path root = dir / "library";
  const fs::path here = dir / "here";
  fs::create_directories(here);
  const fs::path working = root / "Working" / "Film- A" / "Ep 12";
  // Entries 39, 40 and 41 stay as they are. Entry 42 is absolute but absent from the disk, so only
  // "Stills" survives; 124 is a bare drive root and falls back to its number.
  const std::map<std::uint64_t, std::string> pack = {
      {37, "D:\\Cache"},
      {39, ""},
      {40, "Gallery"},
      {41, here.string()},
      {42, (dir / "missing" / "Stills").string()},
      {124, "F:\\"},
      {125, "\\\\nas\\share\\Re:nders"},
  };
  const auto folders = default_working_folders(pack, root, "Film: A", "Ep 12");
  const std::map<std::uint64_t, std::string> expected = {
      {37, (working / "Cache").string()},
      {39, ""},
      {40, "Gallery"},
      {41, here.string()},
      {42, (working / "Stills").string()},
      {124, (working / "Folder 124").string()},
      {125, (working / "Re-nders").string()},
  };
  EXPECT_EQ(folders, expected);
  // Checked apart from the map, because a path is returned even when its folder couldn't be made.
  for (const char* made : {"Cache", "Stills", "Folder 124", "Re-nders"}) {
    EXPECT_TRUE(fs::is_directory(working / made)) << made;
  }
}

TEST(WorkingFolderDefaults, ALinkInTheWorkingRootIsNotFollowed) {
  test::TempDir dir;
  const fs::path root = dir / "library";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(root);
  // "Working" itself is the link, so following it would create "Film" inside the outside folder.
  fs::create_directory_symlink(outside, root / "Working");
  const auto folders = default_working_folders({{37, "D:\\Cache"}}, root, "Film", "Ep 12");
  // The refusal shows only on disk: the returned path is the same as without a link.
  EXPECT_EQ(folders.at(37), (root / "Working" / "Film" / "Ep 12" / "Cache").string());
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace montaro::checkout
