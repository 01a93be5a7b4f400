// The folders a run gives the look, from the database's rows: project folders and downloads'
// parents as trees, the workspace folders between them and the downloads root alone, and never the
// downloads root, what holds it, the home or a system folder.

#include <gtest/gtest.h>

#include "app/assets/explorer/look_folders.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

// Only HOME is set, so the other folders of the user have to follow from /home/ann.
const std::vector<SystemFolder> k_system = system_folders([](const char* name) {
  return std::string_view(name) == "HOME" ? std::optional<std::string>("/home/ann") : std::nullopt;
});
const fs::path k_root = "/srv/Shows";

std::vector<fs::path> paths(std::initializer_list<const char*> texts) {
  return {texts.begin(), texts.end()};
}

// The project folder is two levels below the root, so the folder between them is taken.
TEST(LookFolders, AProjectFolderMarksItsWorkspaceFolder) {
  FolderRows rows;
  rows.project_folders = {"/srv/Shows/Acme/Ep1"};
  const LookFolders got = look_folders(rows, k_root, k_system);
  EXPECT_EQ(got.trees, paths({"/srv/Shows/Acme/Ep1"}));
  EXPECT_EQ(got.singles, paths({"/srv/Shows/Acme"}));
}

// The parent Ep1 becomes a tree because of the "download" row, and Acme follows from Ep1, not from
// Footage.
TEST(LookFolders, ADownloadMarksItselfItsParentAndTheWorkspaceFolder) {
  FolderRows rows;
  rows.places = {{"/srv/Shows/Acme/Ep1/Footage", "download"}};
  const LookFolders got = look_folders(rows, k_root, k_system);
  EXPECT_EQ(got.trees, paths({"/srv/Shows/Acme/Ep1", "/srv/Shows/Acme/Ep1/Footage"}));
  EXPECT_EQ(got.singles, paths({"/srv/Shows/Acme"}));
}

// The parent here is the downloads root itself, which the filter drops, and the root's own
// grandparent is "/", so no workspace folder arises.
TEST(LookFolders, ADownloadRightInTheRootMarksOnlyItself) {
  FolderRows rows;
  rows.places = {{"/srv/Shows/Footage", "download"}};
  const LookFolders got = look_folders(rows, k_root, k_system);
  EXPECT_EQ(got.trees, paths({"/srv/Shows/Footage"}));
  EXPECT_TRUE(got.singles.empty());
}

// Neither /data/a nor /data/b may appear, since only "download" rows bring in their parent.
TEST(LookFolders, LocatedAndMovedPlacesAddNoParent) {
  FolderRows rows;
  rows.places = {{"/data/a/Located", "located"}, {"/data/b/Moved", "moved"}};
  const LookFolders got = look_folders(rows, k_root, k_system);
  EXPECT_EQ(got.trees, paths({"/data/a/Located", "/data/b/Moved"}));
}

TEST(LookFolders, RefusedFoldersAndRepeatsGo) {
  FolderRows rows;
  // The list mixes the root, what holds it, the home, what holds that, and system and config
  // folders with three spellings of one name. "/data/Cut/" has the same key as "/data/Cut" and
  // goes, while "/data/cut" has a key of its own and sorts after it, as "C" comes before "c".
  rows.share_folders = {"/",
                        "/usr/share/x",
                        "/home/ann",
                        "/home",
                        "/srv/Shows",
                        "/srv",
                        "/home/ann/.config/montaro",
                        "/data/Cut",
                        "/data/Cut/",
                        "/data/cut"};
  const LookFolders got = look_folders(rows, k_root, k_system);
  EXPECT_EQ(got.trees, paths({"/data/Cut", "/data/cut"}));  // letter case counts on this PC
}

// The project folder still counts as a tree, but there is no root to measure a grandparent
// against.
TEST(LookFolders, WithoutADownloadsRootThereAreNoWorkspaceFolders) {
  FolderRows rows;
  rows.project_folders = {"/srv/Shows/Acme/Ep1"};
  const LookFolders got = look_folders(rows, std::nullopt, k_system);
  EXPECT_EQ(got.trees, paths({"/srv/Shows/Acme/Ep1"}));
  EXPECT_TRUE(got.singles.empty());
}

}  // namespace
}  // namespace montaro::assets::explorer
