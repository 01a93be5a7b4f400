/*
 * Checks MountMap against small hand-written mount tables. One table, with nested, stacked and
 * subfolder mounts, is shared by the lookups by path and by folder; a parameterised suite feeds it
 * paths and compares the device found. The choice among several mounts of one device has its own
 * table, where the better mount comes after the worse one, so taking the first match would fail.
 */
#include "app/storage/mount_map.hpp"

#include <gtest/gtest.h>

namespace montaro::storage {
namespace {

platform::MountEntry mounted(std::string device, std::string root, std::string point) {
  return {std::move(device), std::move(root), std::move(point), "ext4", "/dev/sda1"};
}

const MountMap& mount_table_fixture() {
  // A function-local static is built once and outlives the tests, so pointers into it stay valid.
  static const MountMap map({
      mounted("8:1", "/", "/"),
      mounted("8:2", "/", "/mnt/disk"),
      mounted("8:3", "/", "/mnt/disk/nested"),
      mounted("8:2", "/srv", "/data"),
      // Mounted over the earlier one: the later mount is what the path shows.
      mounted("8:5", "/", "/mnt/stacked"),
      mounted("8:6", "/", "/mnt/stacked"),
      mounted("8:7", "/", "/mnt/my disk"),
  });
  return map;
}

struct HolderCase {
  std::string path;
  std::string device;  // empty: no mount holds it
};

class MountOfPath : public ::testing::TestWithParam<HolderCase> {};

TEST_P(MountOfPath, LongestMountPointWins) {
  const platform::MountEntry* mount = mount_table_fixture().mount_of(GetParam().path);
  // Null becomes an empty device, so one comparison covers found and not found.
  EXPECT_EQ(mount == nullptr ? std::string() : mount->device, GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MountOfPath,
    ::testing::Values(HolderCase{"/", "8:1"}, HolderCase{"/home/ann", "8:1"},
                      HolderCase{"/mnt/disk", "8:2"}, HolderCase{"/mnt/disk/shots", "8:2"},
                      HolderCase{"/mnt/disk/nested/clips", "8:3"},
                      HolderCase{"/mnt/disk/nestedness", "8:2"},  // a name that only starts alike
                      HolderCase{"/mnt/disk2/x", "8:1"}, HolderCase{"/data/proj", "8:2"},
                      HolderCase{"/mnt/stacked/x", "8:6"}, HolderCase{"/mnt/my disk/a b", "8:7"},
                      HolderCase{"relative/path", ""}, HolderCase{"", ""}));

TEST(MountMap, FindsMountsAtAndInsideAFolder) {
  ASSERT_NE(mount_table_fixture().mount_at("/mnt/stacked"), nullptr);
  EXPECT_EQ(mount_table_fixture().mount_at("/mnt/stacked")->device, "8:6");
  EXPECT_EQ(mount_table_fixture().mount_at("/mnt/disk/shots"), nullptr);

  EXPECT_TRUE(mount_table_fixture().has_mount_inside("/"));
  EXPECT_TRUE(mount_table_fixture().has_mount_inside("/mnt/disk"));
  // The folder is a mount point itself, but an equal length is not strictly inside.
  EXPECT_FALSE(mount_table_fixture().has_mount_inside("/mnt/disk/nested"));
  // The text is a prefix of /mnt/disk, yet 'k' follows it instead of '/'.
  EXPECT_FALSE(mount_table_fixture().has_mount_inside("/mnt/dis"));
  EXPECT_FALSE(mount_table_fixture().has_mount_inside("/home"));
}

TEST(MountMap, AFileSystemIsShownByItsOwnRootElseItsShortestMount) {
  const MountMap map({
      mounted("8:2", "/srv/data", "/data"),
      mounted("8:2", "/", "/mnt/disk"),
      mounted("8:5", "/a/b", "/zz/long"),
      mounted("8:5", "/a", "/zz"),
  });
  // /data is shorter but shows only a subfolder of 8:2. For 8:5 neither mount shows the root, so
  // /zz wins by length.
  EXPECT_EQ(map.preferred_mount("8:2")->mount_point, "/mnt/disk");
  EXPECT_EQ(map.preferred_mount("8:5")->mount_point, "/zz");
  EXPECT_EQ(map.preferred_mount("9:9"), nullptr);
}

}  // namespace
}  // namespace montaro::storage
