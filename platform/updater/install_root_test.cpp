/*
 * Runs the switch and its undoing on real folders in a temporary root. Each version's program file
 * holds the version as its text, so reading it through the link proves which folder is reached,
 * not just what the link says. The cases are a switch and its return, a first install undone,
 * refused names, and a real folder standing where the link belongs.
 */
#include "platform/updater/install_root.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/updater/update_error.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform::updater {
namespace {

namespace fs = std::filesystem;

// A version folder holding its program, whose text names the version.
void make_version(const fs::path& root, const std::string& version) {
  fs::create_directories(root / version / "bin");
  std::ofstream(root / version / "bin" / "montaro") << version;
}

// What the program reached through `current` says, as a running copy would find it.
std::string through_current(const fs::path& root) {
  // A broken link leaves the stream unopened and the text empty, which matches no version.
  std::ifstream in(root / "current" / "bin" / "montaro");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstallRoot, SwitchesCurrentAndBackOnRealFolders) {
  test::TempDir root;
  make_version(root.path(), "0.4.8");
  make_version(root.path(), "0.4.9");
  auto first = switch_current(root.path(), "0.4.8");
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  // No link stood here before, so there is no folder to go back to.
  EXPECT_EQ(first->previous, std::nullopt);
  EXPECT_EQ(through_current(root.path()), "0.4.8");

  auto second = switch_current(root.path(), "0.4.9");
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  EXPECT_EQ(second->previous, "0.4.8");
  EXPECT_EQ(second->now, "0.4.9");
  EXPECT_EQ(through_current(root.path()), "0.4.9");
  // A relative link, so the whole root may move.
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.4.9");
  // Nothing of the temporary link is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 3);

  auto back = switch_back(root.path(), *second);
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(through_current(root.path()), "0.4.8");
  EXPECT_FALSE(fs::exists(root / "0.4.9"));
  EXPECT_TRUE(fs::exists(root / "0.4.8" / "bin" / "montaro"));
  EXPECT_EQ(current_folder(root.path()).value(), "0.4.8");
}

TEST(InstallRoot, SwitchingBackAFirstInstallRemovesTheLink) {
  test::TempDir root;
  make_version(root.path(), "0.4.9");
  auto first = switch_current(root.path(), "0.4.9");
  ASSERT_TRUE(first.ok()) << first.error().full_text();
  ASSERT_TRUE(switch_back(root.path(), *first).ok());
  // is_symlink looks at the link itself; exists would follow it and say false for a dangling link
  // too.
  EXPECT_FALSE(fs::is_symlink(root / "current"));
  EXPECT_TRUE(fs::is_empty(root.path()));
  EXPECT_EQ(current_folder(root.path()).value(), std::nullopt);
}

TEST(InstallRoot, RefusesWhatIsNoVersionFolderAndChangesNothing) {
  test::TempDir root;
  make_version(root.path(), "0.4.8");
  ASSERT_TRUE(switch_current(root.path(), "0.4.8").ok());
  std::ofstream(root / "a-file") << "x";
  // A real folder beside the root, so "../outside" is refused for its form and not for being
  // missing.
  fs::create_directories(root.path().parent_path() / "outside");
  // The first six fail the name check, "missing" fails at lstat, and "a-file" fails as no folder.
  for (const std::string name :
       {"", ".", "..", "current", "../outside", "0.4.8/bin", "missing", "a-file"}) {
    auto refused = switch_current(root.path(), name);
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().code(), UpdateError::file_system) << name;
    EXPECT_EQ(through_current(root.path()), "0.4.8") << name;
  }
}

TEST(InstallRoot, RefusesACurrentThatIsNoLink) {
  test::TempDir root;
  make_version(root.path(), "0.4.9");
  fs::create_directories(root / "current");
  auto refused = switch_current(root.path(), "0.4.9");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), UpdateError::file_system);
  // symlink_status does not follow links, so a link to a folder would not pass here.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "current")));
}

}  // namespace
}  // namespace montaro::platform::updater
