// The storage report as the page gets it: over a mount table and sizes handed in (golden JSON),
// and on this machine through the command.

#include "app/storage/storage_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/places/places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

// Every entry carries the same last field, so the tests' file systems differ only in device
// number, root, mount point and type.
platform::MountEntry table_mount(std::string device, std::string root, const fs::path& point,
                                 std::string type = "ext4") {
  return {std::move(device), std::move(root), point.string(), std::move(type), "/dev/sdz"};
}

// Builds files below a temporary folder, records shares and places in the database and turns the
// report into JSON that can be compared as text. Tests hand in their own DriveSystem, or go
// through the command to use this machine's.
class StorageReportTest : public ::testing::Test {
 protected:
  void put(const fs::path& rel, std::size_t size) {
    test::put_file(t / rel, std::string(size, 'x'));
  }
  void share(const std::string& folder) {
    auto connection = core.t.state->lock_database();
    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
    // next line.
    ASSERT_TRUE(
        connection->db.run("INSERT INTO shares (folder, created_at) VALUES (?1, 0)", folder));
  }
  void place(const std::string& doc_id, const std::string& dest) {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(places::upsert_folder_place(connection->db, 1, doc_id, dest, "download"));
  }
  std::string report(DriveSystem drives) {
    auto result = runtime::wait_for_coroutine(
        core.runtime, storage_report(core.app, *core.t.state, std::move(drives)));
    // A failure is returned as text, so the caller's comparison prints its reason.
    if (!result) return "failed: " + result.error().full_text();
    // The temporary path differs from run to run; written as $T it lets the expected JSON stay
    // fixed.
    return test::replace_all(json::to_json(*result), t.string(), "$T");
  }

  // Stands before core so that it is in force while the core is built. The tests choose the
  // downloads root themselves, whatever the machine's environment says.
  test::EnvGuard no_env{"MONTARO_DOWNLOADS_ROOT", std::nullopt};
  test::CommandCore core{std::nullopt};
  test::TempDir tmp;
  // The report resolves links, so mount points built on a path with a link in it might not match
  // the resolved folders.
  const fs::path t = fs::canonical(tmp.path());
};

// The disk's share is 340 + 1 + 8 + 16 + 1000 = 1365, which leaves 100000 - 10000 - 1365 = 88635
// as other. The stick's is 64 + 7 = 71, which leaves 5000 - 1000 - 71 = 3929.
TEST_F(StorageReportTest, GoldenReportOverAGivenMountTable) {
  put("disk/shots/a.mov", 100);
  put("disk/shots/day1/b.mov", 200);
  put("disk/shots/hard", 40);
  // A second name for the same 40 bytes: shots comes to 100 + 200 + 40 = 340, not 380.
  fs::create_hard_link(t / "disk/shots/hard", t / "disk/shots/day1/hard again");
  put("big", 5000);
  // Following this link would add 5000 bytes to shots, so a mistake would show plainly in the
  // total.
  fs::create_symlink(t / "big", t / "disk/shots/big link");
  put("disk/Shots/c.mov", 1);
  put("disk/shots 2/d.mov", 8);
  // The same file under a name in another measured folder. It was counted with shots, so "shots 2"
  // adds only its own 8 bytes.
  fs::create_hard_link(t / "disk/shots/hard", t / "disk/shots 2/hard too");
  put("bind/proj/e.mov", 16);
  put("disk/proj/f.mov", 1000);
  // The card and the cache lie below proj but are mount points of their own in the table, so their
  // bytes must not be added to the disk.
  put("disk/proj/card/g.mov", 64);
  put("disk/proj/cache/h.tmp", 4096);
  // More than the 5 bytes the nested drive has in use (50 - 45), which makes the cap visible.
  put("disk/nested/clips/i.mov", 30);
  put("stick/footage/j.mov", 7);
  fs::create_directory_symlink(t / "stick/footage", t / "disk/to-stick");
  fs::create_directory_symlink(t / "stick/footage", t / "disk/shots/footage link");
  put("full/x/k.mov", 10);
  put("unreadable/l/m", 3);
  fs::create_directories(t / "spare");

  for (const fs::path& folder :
       {t / "disk/shots", t / "disk/Shots", t / "disk/shots 2", t / "bind/proj", t / "disk/proj",
        t / "stick/footage", t / "disk/to-stick", t / "full/x", t / "unreadable/l",
        t / "disk/gone"})
    share(folder.string());
  share("D:\\Shots");
  // This place lies inside a share and the next is that share again with a slash at its end, so
  // neither adds bytes. Only the third brings a new folder.
  place("share:1:1", (t / "disk/shots/day1").string());
  place("share:1:2", (t / "disk/shots").string() + "/");
  place("share:1:3", (t / "disk/nested/clips").string());
  // This folder is never created: the file system that would hold it is still the one marked for
  // downloads.
  core.t.set("downloads_root", (t / "disk/downloads").string());

  DriveSystem drives;
  drives.mounts = [&] {
    return std::vector<platform::MountEntry>{
        table_mount("8:1", "/", "/"),
        table_mount("8:2", "/", t / "disk"),
        table_mount("8:2", "/srv", t / "bind"),  // the disk again, bound elsewhere
        table_mount("8:3", "/", t / "disk/nested"),
        table_mount("0:50", "/", t / "stick", "vfat"),
        table_mount("0:50", "/", t / "disk/proj/card", "vfat"),
        table_mount("0:60", "/", t / "disk/proj/cache", "tmpfs"),
        table_mount("8:4", "/", t / "full"),
        table_mount("0:70", "/", t / "spare"),
        table_mount("0:80", "/", t / "unreadable"),
    };
  };
  // The disk's empty label comes out as its mount point. The last drive claims more free space
  // than its total, so both of its used figures must be 0 instead of wrapping round below zero.
  drives.fixed_drives = [&] {
    return std::vector<platform::DriveInfo>{
        {"/", "System", 1'000'000, 400'000},
        {(t / "disk").string(), "", 100'000, 10'000},
        {(t / "disk/nested").string(), "Nested", 50, 45},
        {(t / "full").string(), "Full", 100, 200},
    };
  };
  // The stick is not among the fixed drives, so its sizes can only come from here. The answer for
  // any other mount point is none, which is what leaves the unreadable one out.
  drives.space = [&](const std::string& mount_point) -> std::optional<SpaceInfo> {
    if (mount_point == (t / "stick").string()) return SpaceInfo{5000, 1000};
    return std::nullopt;
  };

  // The disk: shots 340 (a hard link counted once, links not followed), Shots 1, "shots 2" 8 (its
  // hard link counted already), proj through the bind mount 16 and proj 1000 (its card on the
  // stick, its cache on a file system not reported). The stick: 64 from the card and 7 of
  // footage, shared again as a link. The nested disk's 30 are capped at its used 5; the full one
  // uses nothing. The unreadable one's sizes can't be read: left out, as is the spare one that
  // holds nothing of Montaro's.
  EXPECT_EQ(report(drives),
            "["
            R"({"root":"/","label":"System","total":1000000,"free":400000,"montaro":0,)"
            R"("other":600000,"downloadsHere":false},)"
            R"({"root":"$T/disk","label":"$T/disk","total":100000,"free":10000,"montaro":1365,)"
            R"("other":88635,"downloadsHere":true},)"
            R"({"root":"$T/disk/nested","label":"Nested","total":50,"free":45,"montaro":5,)"
            R"("other":0,"downloadsHere":false},)"
            R"({"root":"$T/full","label":"Full","total":100,"free":200,"montaro":0,"other":0,)"
            R"("downloadsHere":false},)"
            R"({"root":"$T/stick","label":"$T/stick","total":5000,"free":1000,"montaro":71,)"
            R"("other":3929,"downloadsHere":false})"
            "]");
}

TEST_F(StorageReportTest, TheDownloadsRootListsItsFileSystem) {
  core.t.set("downloads_root", (t / "stick/Downloads").string());
  DriveSystem drives;
  drives.mounts = [&] {
    return std::vector<platform::MountEntry>{table_mount("8:1", "/", "/"),
                                             table_mount("0:50", "/", t / "stick", "vfat")};
  };
  // With no drives given, a row can only come from a folder or the downloads root. So "/" is not
  // listed, and the stick is there for the downloads root alone; its used 10 - 4 = 6 all count as
  // other.
  drives.fixed_drives = [] { return std::vector<platform::DriveInfo>{}; };
  drives.space = [](const std::string&) { return std::optional<SpaceInfo>(SpaceInfo{10, 4}); };
  EXPECT_EQ(report(drives),
            R"([{"root":"$T/stick","label":"$T/stick","total":10,"free":4,"montaro":0,"other":6,)"
            R"("downloadsHere":true}])");

  // Nothing to list: no drive, no folder, no downloads root.
  core.t.set("downloads_root", "");
  // The space lookup still answers for any mount point, so the empty list comes from having
  // nothing to look up.
  EXPECT_EQ(report(drives), "[]");
}

TEST(SpaceHolding, IsTheFileSystemThatHoldsThePathNotThePrefixDrive) {
  test::TempDir tmp;
  const fs::path t = fs::canonical(tmp.path());
  fs::create_directories(t / "shm/Downloads");
  fs::create_directory_symlink(t / "shm", t / "to-shm");
  DriveSystem drives;
  drives.mounts = [&] {
    return std::vector<platform::MountEntry>{table_mount("8:1", "/", "/"),
                                             table_mount("0:60", "/", t / "shm", "tmpfs")};
  };
  // Only "/" is a drive here. Matching the path against the drives would answer 40 free for a
  // folder in shm, where 25 is right.
  drives.fixed_drives = [] { return std::vector<platform::DriveInfo>{{"/", "System", 100, 40}}; };
  drives.space = [&](const std::string& mount_point) -> std::optional<SpaceInfo> {
    if (mount_point == "/") return SpaceInfo{100, 40};
    if (mount_point == (t / "shm").string()) return SpaceInfo{30, 25};
    return std::nullopt;
  };
  struct Case {
    fs::path path;
    std::optional<std::uint64_t> free;
  };
  // The second path goes through a link and ends in a name that does not exist, yet is still found
  // on shm. "elsewhere" does not exist either and falls to "/". The last two are not absolute
  // paths of this PC and get no answer.
  for (const Case& c : {Case{t / "shm/Downloads", 25}, Case{t / "to-shm/Downloads/not yet", 25},
                        Case{t / "elsewhere", 40}, Case{"relative/Downloads", std::nullopt},
                        Case{"D:\\Downloads", std::nullopt}}) {
    const std::optional<SpaceInfo> space = space_holding(c.path, drives);
    EXPECT_EQ(space ? std::optional<std::uint64_t>(space->free) : std::nullopt, c.free) << c.path;
  }
}

TEST_F(StorageReportTest, ADownloadedFolderAddsItsSizeToItsFileSystemOnThisMachine) {
  test::EnvGuard downloads{"MONTARO_DOWNLOADS_ROOT", (t / "Downloads").string()};
  const fs::path folder = t / "Downloads/Film/Footage";
  put("Downloads/Film/Footage/a.mov", 12'345);
  put("Downloads/Film/Footage/day 2/b.wav", 678);
  // The device number tells which file system holds the folder, so its row can be found without
  // knowing the mount point.
  struct stat own {};
  ASSERT_EQ(::stat(folder.c_str(), &own), 0);

  // The row of the file system that holds the folder.
  auto montaro_here = [&]() -> std::optional<DriveUse> {
    const test::Answer answer = core.call("storage");
    EXPECT_TRUE(answer.ok) << answer.json;
    auto rows = json::read_text<std::vector<DriveUse>>(answer.json);
    EXPECT_TRUE(rows) << answer.json;
    if (!rows) return std::nullopt;
    for (const DriveUse& row : *rows) {
      struct stat root {};
      // The row's mount point is on the same file system as the folder when both have the same
      // st_dev.
      if (::stat(row.root.c_str(), &root) == 0 && root.st_dev == own.st_dev) return row;
    }
    return std::nullopt;
  };
  const std::optional<DriveUse> before = montaro_here();
  ASSERT_TRUE(before) << "no row for the temporary folder's file system";
  // The files are on disk already, but no share or place names them yet, so they do not count as
  // Montaro's. The row itself is there at the latest because of the downloads root.
  EXPECT_EQ(before->montaro, 0u);
  EXPECT_TRUE(before->downloads_here);

  place("share:1:1", folder.string());
  const std::optional<DriveUse> after = montaro_here();
  ASSERT_TRUE(after);
  // The file in the subfolder counts too: 12345 + 678 = 13023.
  EXPECT_EQ(after->montaro, 12'345u + 678u);
  // Compared within one answer, as the machine's free space may change between the two calls.
  EXPECT_EQ(after->montaro + after->other, after->total - after->free);
}

}  // namespace
}  // namespace montaro::storage
