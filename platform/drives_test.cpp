/*
 * Tests the way from mount table to drive list in two halves. Parsing, choosing mounts and
 * unescaping labels run on fixed text and entries, so their results don't depend on the machine.
 * fixed_drives() runs on the real system, with df as the independent witness for "/"; that part is
 * skipped where "/" isn't among the drives.
 */
#include "platform/drives.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace montaro::platform {
namespace {

MountEntry mount(std::string device, std::string root, std::string point, std::string type,
                 std::string source = "/dev/sda1") {
  return {std::move(device), std::move(root), std::move(point), std::move(type), std::move(source)};
}

TEST(MountTable, ReadsFieldsEscapesAndOptionalFields) {
  // Of these nine lines four survive. Dropped are the one without a dash, the relative mount
  // point, the one with nothing after its dash, the device without major:minor and the empty line.
  // Escapes are octal: \040 is a space, \011 a tab and \134 a backslash. The last line has no
  // newline and must still count.
  const std::string table =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
      "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime shared:1 master:2 - ext3 /dev/root rw\n"
      "40 28 0:39 / /net rw - nfs4 server:/export\\011x rw,vers=4.2\n"
      "no dash here 1 2 3 4 5\n"
      "41 28 8:1 / relative rw - ext4 /dev/sda1 rw\n"
      "42 28 8:2 / /short rw -\n"
      "43 28 nodevice / /x rw - ext4 /dev/sdb rw\n"
      "\n"
      "44 28 8:3 / /tail\\134end rw - btrfs /dev/sdc rw";
  const std::vector<MountEntry> expected = {
      mount("254:0", "/", "/", "ext4", "/dev/vda"),
      mount("98:0", "/mnt1", "/mnt/my disk", "ext3", "/dev/root"),
      mount("0:39", "/", "/net", "nfs4", "server:/export\tx"),
      mount("8:3", "/", "/tail\\end", "btrfs", "/dev/sdc"),
  };
  EXPECT_EQ(parse_mount_table(table), expected);
  // An escape cut short, or of digits that are not octal, stays as written.
  EXPECT_EQ(parse_mount_table("1 1 8:1 / /a\\04 rw - ext4 d rw")[0].mount_point, "/a\\04");
  EXPECT_EQ(parse_mount_table("1 1 8:1 / /a\\089 rw - ext4 d rw")[0].mount_point, "/a\\089");
  EXPECT_TRUE(parse_mount_table("").empty());
}

TEST(MountTable, DrivesAreRealLocalFileSystemsOnceEach) {
  // Similar entries with different fates sit side by side: fuseblk stays while fuse.sshfs goes,
  // and an overlay stays only at "/".
  const std::vector<MountEntry> table = {
      mount("0:21", "/", "/proc", "proc", "proc"),
      mount("0:22", "/", "/sys", "sysfs", "sysfs"),
      mount("0:6", "/", "/dev", "devtmpfs", "devtmpfs"),
      mount("0:24", "/", "/dev/shm", "tmpfs", "tmpfs"),
      mount("0:30", "/", "/sys/fs/cgroup/cpu", "cgroup", "cgroup"),
      mount("0:31", "/", "/sys/fs/cgroup/unified", "cgroup2", "cgroup2"),
      mount("0:40", "/", "/net", "nfs4", "server:/export"),
      mount("0:41", "/", "/smb", "cifs", "//server/share"),
      mount("0:42", "/", "/home/ann/remote", "fuse.sshfs", "ann@host:"),
      mount("0:43", "/", "/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"),
      mount("7:3", "/", "/snap/core/1", "squashfs", "/dev/loop3"),
      mount("11:0", "/", "/media/cd", "iso9660", "/dev/sr0"),
      mount("0:50", "/", "/var/lib/docker/overlay2/x/merged", "overlay", "overlay"),
      mount("0:51", "/", "/", "overlay", "overlay"),
      mount("8:17", "/", "/media/ann/STICK", "vfat", "/dev/sdb1"),
      mount("8:33", "/", "/mnt/windows", "fuseblk", "/dev/sdc1"),
      // One file system at three places: its own root wins over the shorter bind mount.
      mount("8:2", "/srv/data", "/data", "ext4", "/dev/sda2"),
      mount("8:2", "/", "/mnt/disk", "ext4", "/dev/sda2"),
      mount("8:2", "/srv", "/mnt/disk/srv-again", "ext4", "/dev/sda2"),
      // Bind mounts only: the shortest mount point stands for it.
      mount("8:5", "/a/b", "/zz/long", "xfs", "/dev/sda5"),
      mount("8:5", "/a", "/zz", "xfs", "/dev/sda5"),
      mount("8:1", "/", "/boot/efi", "vfat", "/dev/sda1"),
  };
  // Only the stick is reported as removable. /boot/efi is vfat too and must stay, so the file
  // system type alone doesn't decide.
  auto removable = [](const MountEntry& entry) { return entry.device == "8:17"; };
  std::vector<std::string> points;
  for (const MountEntry& entry : drive_mounts(table, removable))
    points.push_back(entry.mount_point);
  // For 8:5 neither mount shows the file system's own root, so /zz wins over the longer /zz/long.
  EXPECT_EQ(points,
            (std::vector<std::string>{"/", "/boot/efi", "/mnt/disk", "/mnt/windows", "/zz"}));
  // Without a removable test, the stick counts.
  EXPECT_EQ(drive_mounts(table, nullptr).size(), 6u);
}

TEST(MountTable, LabelNamesLoseTheirEscapes) {
  EXPECT_EQ(unescape_label("My\\x20Disk"), "My Disk");
  EXPECT_EQ(unescape_label("a\\x2fb"), "a/b");
  EXPECT_EQ(unescape_label("plain"), "plain");
  // One hex digit is too few and ZZ isn't hex, so both names come back unchanged.
  EXPECT_EQ(unescape_label("cut\\x2"), "cut\\x2");
  EXPECT_EQ(unescape_label("bad\\xZZ"), "bad\\xZZ");
}

// What df says of "/": its size and the space available, in bytes.
std::pair<std::uint64_t, std::uint64_t> df_of_root() {
  // -B1 makes df count in bytes, the unit of DriveInfo, and its error messages are discarded so
  // that only the table is read.
  FILE* pipe = ::popen("df -B1 --output=size,avail / 2>/dev/null", "r");
  if (!pipe) return {0, 0};
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  std::istringstream lines(out);
  std::string header;
  // The first line holds the column titles; the two numbers follow on the second.
  std::getline(lines, header);
  std::uint64_t size = 0;
  std::uint64_t avail = 0;
  // When df printed nothing, both numbers stay 0, which the caller's check on size turns into a
  // failure.
  lines >> size >> avail;
  return {size, avail};
}

TEST(FixedDrives, TheRootOfThisPcAgreesWithDf) {
  const std::vector<DriveInfo> drives = fixed_drives();
  const DriveInfo* root = nullptr;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    // The pointer stays valid because the vector is const and outlives it.
    if (drives[i].root == "/") root = &drives[i];
    if (i > 0) {
      // Strictly less, so this proves both the order and that no mount point appears twice.
      EXPECT_LT(drives[i - 1].root, drives[i].root);
    }
    EXPECT_GE(drives[i].total, drives[i].free);
  }
  auto [size, avail] = df_of_root();
  if (root == nullptr) {
    // The order and size checks in the loop have already run for the other drives by now.
    GTEST_SKIP() << "\"/\" is no local file system here";
  }
  ASSERT_GT(size, 0u);
  // The total must match exactly, unlike the free space, which moves as files are written.
  EXPECT_EQ(root->total, size);
  // Other programs write meanwhile: within 256 MiB.
  const std::uint64_t gap = root->free > avail ? root->free - avail : avail - root->free;
  // The gap is taken larger minus smaller, since an unsigned difference would wrap around; 256u <<
  // 20 is 268435456 bytes.
  EXPECT_LT(gap, 256u << 20) << root->free << " against " << avail;
}

}  // namespace
}  // namespace montaro::platform
