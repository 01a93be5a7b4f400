#include "app/storage/folder_bytes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

platform::MountEntry mount_of_tree(std::string device, const fs::path& point) {
  return {std::move(device), "/", point.string(), "ext4", "/dev/sda1"};
}

class FolderTallyTest : public ::testing::Test {
 protected:
  void put(const fs::path& rel, std::size_t size) {
    test::put_file(root / rel, std::string(size, 'x'));
  }
  std::uint64_t bytes_of(const FolderTally& tally, const std::string& device) {
    const auto found = tally.bytes().find(device);
    return found == tally.bytes().end() ? 0 : found->second;
  }

  test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
};

TEST_F(FolderTallyTest, LinksAreNotFollowedAndEachFileCountsOnce) {
  put("outside/big", 5000);
  put("share/a", 100);
  put("share/sub/b", 20);
  put("share/sub/deeper/c", 3);
  fs::create_hard_link(root / "share/a", root / "share/sub/a again");
  fs::create_symlink(root / "outside/big", root / "share/big link");
  fs::create_directory_symlink(root / "outside", root / "share/outside link");
  // A folder's old place, left as a link to where it went.
  fs::create_directory_symlink(root / "share/sub", root / "share/old place");
  put("other/d", 7);
  fs::create_hard_link(root / "share/sub/b", root / "other/b again");
  fs::create_directory_symlink(root / "share/sub", root / "sub link");

  const MountMap mounts({mount_of_tree("8:1", "/")});
  FolderTally tally(mounts, {"8:1"});
  tally.add_folder((root / "share").string());
  EXPECT_EQ(bytes_of(tally, "8:1"), 123u);
  // A hard link in another folder, and a folder walked already reached again through a link or
  // given twice, add nothing.
  tally.add_folder((root / "other").string());
  tally.add_folder(fs::canonical(root / "sub link").string());
  tally.add_folder((root / "share").string());
  EXPECT_EQ(bytes_of(tally, "8:1"), 130u);
}

TEST_F(FolderTallyTest, AFolderReachedFirstThroughItsLinkIsNotCountedAgainInside) {
  put("share/sub/b", 20);
  put("share/a", 1);
  const MountMap mounts({mount_of_tree("8:1", "/")});
  FolderTally tally(mounts, {"8:1"});
  tally.add_folder((root / "share/sub").string());
  tally.add_folder((root / "share").string());
  EXPECT_EQ(bytes_of(tally, "8:1"), 21u);
}

TEST_F(FolderTallyTest, FilesCountOnTheFileSystemTheirFolderIsMountedFrom) {
  put("share/a", 1);
  put("share/media/b", 10);
  put("share/media/deep/c", 100);
  put("share/scratch/d", 1000);
  put("share/medias/e", 10000);  // only starts like the mount point
  const MountMap mounts({mount_of_tree("8:1", "/"), mount_of_tree("8:2", root / "share/media"),
                         mount_of_tree("0:40", root / "share/scratch")});
  // The scratch file system is not reported, so its folder is not even entered.
  FolderTally tally(mounts, {"8:1", "8:2"});
  tally.add_folder((root / "share").string());
  EXPECT_EQ(bytes_of(tally, "8:1"), 10001u);
  EXPECT_EQ(bytes_of(tally, "8:2"), 110u);
  EXPECT_EQ(bytes_of(tally, "0:40"), 0u);

  // A folder on a file system that is not reported adds nothing.
  FolderTally elsewhere(mounts, {"8:2"});
  elsewhere.add_folder((root / "share/scratch").string());
  elsewhere.add_folder((root / "share").string());
  EXPECT_TRUE(elsewhere.bytes().empty());
}

TEST_F(FolderTallyTest, AMissingFolderAddsNothing) {
  const MountMap mounts({mount_of_tree("8:1", "/")});
  FolderTally tally(mounts, {"8:1"});
  tally.add_folder((root / "gone").string());
  EXPECT_TRUE(tally.bytes().empty());
}

}  // namespace
}  // namespace montaro::storage
