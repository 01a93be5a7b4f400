/*
 * Exercises folder moves on real folders. The plain tests stay inside one temporary directory,
 * where a move can be a rename; the fixture's tests go between the work disk and /dev/shm, which
 * forces the copying path. Most build a tree, take a snapshot of it, move it and compare the
 * snapshot with what stands afterwards. Failures and changes in mid-move come from a MoveHooks
 * callback, which runs inside the move itself, so the moment it acts depends on the order in which
 * files are copied.
 */
#include "app/places/folder_move.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/core/app_state.hpp"
#include "app/places/folder_links.hpp"
#include "app/places/places.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/platform.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::places {
namespace {

namespace fs = std::filesystem;

// Serves as proof that a file was renamed or left alone: a copy made beside a living source gets
// another number. Numbers compare only within one file system. When stat fails, the expectation is
// recorded and 0 is returned, so the test carries on.
ino_t inode(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_ino;
}

// A folder on /dev/shm, a file system of its own (tmpfs) apart from the work disk.
class ShmDir {
 public:
  // The random part keeps runs at the same time apart. A folder that can't be made doesn't throw;
  // it leaves ok_ false, which the fixture turns into a skip.
  ShmDir() : path_(fs::path("/dev/shm") / ("montaro-move-" + platform::random_hex(6))) {
    std::error_code ec;
    fs::create_directories(path_, ec);
    ok_ = !ec;
  }
  // remove_all doesn't follow links, so the link a move leaves here goes without touching its
  // target on the work disk. The error code form keeps the destructor from throwing.
  ~ShmDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
};

// Compares device numbers. It is false as well when either folder can't be examined, so that case
// also ends in a skip.
bool other_file_system(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// File i holds 100 + i bytes of its own letter, so f1.bin is 101 times "b". The ten take 1000 + 45
// = 1045 bytes and inner.txt adds 5: 11 files and 1050 bytes, the totals the tests expect.
void ten_files(const fs::path& folder) {
  for (int i = 0; i < 10; ++i) {
    test::put_file(folder / ("f" + std::to_string(i) + ".bin"),
                   std::string(100 + i, char('a' + i)));
  }
  test::put_file(folder / "Sub" / "Deeper" / "inner.txt", "inner");
}

// Tests match this text exactly. The number is the position in MovePoint, so reordering that enum
// breaks them, and an empty `relative` leaves a space at the end: "injected at 0 ".
base::Status fail_at(MovePoint point, std::string_view relative) {
  return base::fail("injected at " + std::to_string(static_cast<int>(point)) + " " +
                    std::string(relative));
}

// Each test gets its own pair of folders on two file systems. Both members exist before SetUp
// runs, so it can compare them.
class FolderMoveTest : public ::testing::Test {
 protected:
  // A skip here keeps the test's body from running. Without two file systems the move would be a
  // rename, and the copying steps these tests fail on purpose would not be reached.
  void SetUp() override {
    if (!shm.ok() || !other_file_system(shm.path(), disk.path())) {
      GTEST_SKIP() << "no second file system: /dev/shm is not a separate tmpfs here";
    }
  }
  test::TempDir disk;
  ShmDir shm;
};

TEST(FolderMove, NestedOrEqualFoldersAreRefusedUntouched) {
  test::TempDir dir;
  test::put_file(dir / "A" / "B" / "x.txt", "x");
  const auto before = test::folder_tree(dir.path());
  // In turn: the new place inside the old, the old inside the new, the same folder with a trailing
  // "/", and a place inside it that doesn't exist yet, written with a "." component.
  struct Case {
    fs::path from, to;
  } cases[] = {{dir / "A", dir / "A" / "B"},
               {dir / "A" / "B", dir / "A"},
               {dir / "A", dir / "A/"},
               {dir / "A", dir / "A" / "." / "C"}};
  for (const Case& c : cases) {
    auto moved = move_folder_with_links(c.from, c.to);
    ASSERT_FALSE(moved) << c.from << " -> " << c.to;
    EXPECT_EQ(moved.error().full_text(), "one folder is inside the other");
  }
  // A new place reached through a link into the folder is inside it too.
  fs::create_directory_symlink(dir / "A", dir / "into");
  // "into" leads to A, so the real destination is A/B2. The texts of the two paths don't show
  // that; the link has to be resolved.
  auto through = move_folder_with_links(dir / "A", dir / "into" / "B2");
  EXPECT_FALSE(through);
  // The snapshot was taken before this link was made, so it must go before the trees are compared.
  fs::remove(dir / "into");
  EXPECT_EQ(test::folder_tree(dir.path()), before);
}

TEST(FolderMove, WithinOneFileSystemTheFolderIsRenamedAndALinkLeft) {
  test::TempDir dir;
  ten_files(dir / "Old");
  // A link inside the folder has to travel as a link. Its target isn't followed, and it doesn't
  // add to the 11 files counted below.
  fs::create_directory_symlink("/nowhere", dir / "Old" / "Sub" / "link");
  const auto before = test::folder_tree(dir / "Old");
  const ino_t file = inode(dir / "Old" / "f3.bin");
  // First a new place whose parent is missing too, then an empty folder already standing there.
  // Both must end in a rename, not a copy.
  for (bool empty_there : {false, true}) {
    const fs::path to = dir / (empty_there ? "Empty" : "Parent/New");
    if (empty_there) fs::create_directory(to);
    auto moved = move_folder_with_links(dir / "Old", to);
    ASSERT_TRUE(moved) << moved.error().full_text();
    EXPECT_EQ(moved->files, 11u);
    EXPECT_EQ(moved->bytes, 1045u + 5u);
    EXPECT_EQ(test::folder_tree(to), before);
    EXPECT_EQ(inode(to / "f3.bin"), file);  // renamed, never copied
    EXPECT_TRUE(fs::is_symlink(dir / "Old"));
    // The link must name the new place itself, since programs holding the old paths go through it.
    EXPECT_EQ(fs::read_symlink(dir / "Old"), to);
    // And back: the link standing at the old place is taken away first.
    auto back = move_folder_with_links(to, dir / "Old");
    ASSERT_TRUE(back) << back.error().full_text();
    EXPECT_FALSE(fs::is_symlink(dir / "Old"));
    EXPECT_EQ(test::folder_tree(dir / "Old"), before);
    EXPECT_EQ(fs::read_symlink(to), dir / "Old");
    // After the way back, `to` is only a link. Removing it leaves the real folder at Old, ready
    // for the next round.
    fs::remove(to);
  }
}

TEST(FolderMove, AFailedRenameOrLinkLeavesTheFolderWhereItWas) {
  test::TempDir dir;
  ten_files(dir / "Old");
  fs::create_directory(dir / "Empty");
  const auto before = test::folder_tree(dir.path());
  // At `rename` nothing has moved yet. At `link` the folder has already left its place, so the
  // move has to bring it back and leave Empty standing as before.
  for (MovePoint point : {MovePoint::rename, MovePoint::link}) {
    MoveHooks hooks{[point](MovePoint at, std::string_view relative) {
      return at == point ? fail_at(at, relative) : base::Status();
    }};
    // Both rounds use the same folders, so the second also depends on the first having restored
    // them.
    auto moved = move_folder_with_links(dir / "Old", dir / "Empty", hooks);
    ASSERT_FALSE(moved);
    // The space before the full stop in the expected text comes from the empty relative name the
    // hook was given at this point.
    if (point == MovePoint::rename) {
      EXPECT_EQ(moved.error().full_text(), "a file in " + (dir / "Old").string() +
                                               " is in use (close DaVinci Resolve and other "
                                               "programs): injected at 0 . Nothing was moved");
    }
    EXPECT_EQ(test::folder_tree(dir.path()), before) << static_cast<int>(point);
  }
}

TEST(FolderMove, ALinkAtTheNewPlaceToAnotherFolderIsRefused) {
  test::TempDir dir;
  ten_files(dir / "Old");
  fs::create_directory(dir / "Else");
  // A link leading to Old would be removed and the move would go on; this one leads elsewhere, so
  // it must be left alone.
  fs::create_directory_symlink(dir / "Else", dir / "New");
  auto moved = move_folder_with_links(dir / "Old", dir / "New");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().full_text(), (dir / "New").string() + " is a link to another folder");
  EXPECT_TRUE(fs::is_symlink(dir / "New"));
  // is_directory follows links, so it would also be true for a link left at Old; the second test
  // rules that out.
  EXPECT_TRUE(fs::is_directory(dir / "Old") && !fs::is_symlink(dir / "Old"));
}

TEST_F(FolderMoveTest, AcrossFileSystemsEveryFileIsCopiedCheckedAndTheOldOnesRemoved) {
  const fs::path from = shm.path() / "Footage";
  ten_files(from);
  fs::create_directories(from / "Empty" / "Nested");
  fs::create_directory_symlink("/elsewhere", from / "Sub" / "link");
  // A fixed time in whole seconds, different from the time of writing, shows whether the copy took
  // over the source's modification time.
  fs::last_write_time(from / "f2.bin", fs::file_time_type(std::chrono::seconds(1'600'000'000)));
  const fs::path to = disk / "Archive" / "Footage";
  // One file is there already with the same contents: counted, not copied.
  test::put_file(to / "f1.bin", std::string(101, 'b'));
  // If this number is unchanged after the move, the file already there was neither rewritten nor
  // replaced.
  const ino_t there = inode(to / "f1.bin");

  auto moved = move_folder_with_links(from, to);
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(moved->files, 11u);
  // The 101 bytes of f1.bin are included although they were not copied: the totals describe the
  // folder, not the work done.
  EXPECT_EQ(moved->bytes, 1050u);
  // The size is checked before the lookups below, because [] on a map adds a missing key and would
  // change it.
  auto now = test::folder_tree(to);
  EXPECT_EQ(now.size(), 14u);  // 11 files, Sub, Sub/Deeper and the link; no empty folders
  EXPECT_EQ(now["f9.bin"], std::string(109, 'j'));
  EXPECT_EQ(now["Sub/link"], "link to /elsewhere");
  EXPECT_FALSE(now.contains("Empty"));
  EXPECT_EQ(inode(to / "f1.bin"), there);
  EXPECT_EQ(fs::last_write_time(to / "f2.bin"),
            fs::file_time_type(std::chrono::seconds(1'600'000'000)));
  EXPECT_EQ(fs::read_symlink(from), to);
  EXPECT_FALSE(fs::exists(shm.path() / "Footage.montaro-moving"));
  EXPECT_EQ(test::folder_tree(shm.path()).size(), 1u);  // the link alone
}

TEST_F(FolderMoveTest, AFileThereWithOtherContentsStopsTheMoveBeforeAnythingIsWritten) {
  const fs::path from = shm.path() / "Footage";
  ten_files(from);
  const fs::path to = disk / "Footage";
  // "other" is as long as "inner", 5 bytes each, so comparing sizes can't tell them apart; the
  // contents must be compared.
  test::put_file(to / "Sub" / "Deeper" / "inner.txt", "other");
  const auto before_from = test::folder_tree(from), before_to = test::folder_tree(to);
  auto moved = move_folder_with_links(from, to);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().full_text(),
            "Sub/Deeper/inner.txt is in both folders with different contents. Nothing was moved");
  EXPECT_EQ(test::folder_tree(from), before_from);
  EXPECT_EQ(test::folder_tree(to), before_to);
}

// Whatever step fails before the link stands, both folders are as they were.
TEST_F(FolderMoveTest, AnInjectedFailureRestoresBothFoldersCompletely) {
  const fs::path from = shm.path() / "Footage";
  ten_files(from);
  struct Case {
    MovePoint point;
    std::string at_file;  // empty: the step's only call
    // When set, the destination already holds a file of its own, so the undo must take away the
    // move's copies and nothing else.
    bool new_folder_there;
    // Empty when only the failure and the restored folders are checked, not the wording.
    std::string message;
  } cases[] = {
      {MovePoint::copy, "f1.bin", false,
       "copy " + (from / "f1.bin").string() + ": injected at 1 f1.bin"},
      {MovePoint::copy, "f1.bin", true, ""},
      {MovePoint::check, "f2.bin", false,
       "the copy of f2.bin doesn't match (SHA-256); nothing was removed"},
      {MovePoint::copy, "Sub/Deeper/inner.txt", false, ""},
      {MovePoint::temporary_rename, "", false, ""},
      {MovePoint::link, "", true, ""},
  };
  for (const Case& c : cases) {
    // The destination is new for each case, but the source is shared, so every case after the
    // first also relies on the previous undo.
    test::TempDir target;
    // Archive doesn't exist unless keep.txt was put there. The snapshot covers the whole target,
    // so parent folders made by the move have to disappear again too.
    const fs::path to = target / "Archive" / "Footage";
    if (c.new_folder_there) test::put_file(to / "Sub" / "keep.txt", "kept");
    const auto before_from = test::folder_tree(from),
               before_target = test::folder_tree(target.path());
    int calls = 0;
    MoveHooks hooks{[&](MovePoint at, std::string_view relative) {
      if (at == MovePoint::copy) ++calls;
      // Both the point and the file must match, so the copies before the chosen file really happen
      // and leave something to undo.
      return at == c.point && relative == c.at_file ? fail_at(at, relative) : base::Status();
    }};
    auto moved = move_folder_with_links(from, to, hooks);
    ASSERT_FALSE(moved) << c.at_file;
    if (!c.message.empty()) {
      EXPECT_EQ(moved.error().full_text(), c.message);
    }
    // Files go in byte order of their paths: Sub/… first, so f1.bin is the third.
    if (c.point == MovePoint::copy && c.at_file == "f1.bin") {
      // "S" sorts before "f" in bytes, so the order is Sub/Deeper/inner.txt, f0.bin, f1.bin.
      // keep.txt exists only in the new folder and is not copied.
      EXPECT_EQ(calls, 3);
    }
    EXPECT_EQ(test::folder_tree(from), before_from) << c.at_file;
    EXPECT_EQ(test::folder_tree(target.path()), before_target)
        << static_cast<int>(c.point) << " " << c.at_file;
    EXPECT_FALSE(fs::exists(shm.path() / "Footage.montaro-moving"));
  }
}

TEST_F(FolderMoveTest, FilesChangedOrAddedWhileCopyingAreCopiedAgainAfterwards) {
  const fs::path from = shm.path() / "Footage";
  ten_files(from);
  const fs::path to = disk / "Footage";
  MoveHooks hooks{[&](MovePoint at, std::string_view relative) {
    // f0.bin comes before f5.bin, so its copy is already made and is now out of date, while
    // late.txt was not there when the move began. A later look at the source has to find both.
    if (at == MovePoint::copy && relative == "f5.bin") {
      test::put_file(from / "f0.bin", "changed after its copy");
      test::put_file(from / "late.txt", "added meanwhile");
    }
    return base::Status();
  }};
  auto moved = move_folder_with_links(from, to, hooks);
  ASSERT_TRUE(moved) << moved.error().full_text();
  // The 11 files and late.txt. f0.bin counts once although it was copied twice.
  EXPECT_EQ(moved->files, 12u);
  EXPECT_EQ(test::read_file(to / "f0.bin"), "changed after its copy");
  EXPECT_EQ(test::read_file(to / "late.txt"), "added meanwhile");
}

TEST_F(FolderMoveTest, AFileAlreadyThereThatChangesMeanwhileKeepsTheOldFilesAside) {
  const fs::path from = shm.path() / "Footage";
  ten_files(from);
  const fs::path to = disk / "Footage";
  test::put_file(to / "f1.bin", std::string(101, 'b'));
  MoveHooks hooks{[&](MovePoint at, std::string_view relative) {
    // f1.bin had the same contents in both folders when the move began, so it was not copied.
    // Changing it now leaves the move with a newer source and a destination file it didn't make,
    // which it must not overwrite.
    if (at == MovePoint::copy && relative == "f5.bin") test::put_file(from / "f1.bin", "changed");
    return base::Status();
  }};
  auto moved = move_folder_with_links(from, to, hooks);
  ASSERT_FALSE(moved);
  const fs::path aside = shm.path() / "Footage.montaro-moving";
  EXPECT_EQ(
      moved.error().full_text(),
      "f1.bin changed while moving. The new folder is in use, and the old files are kept in " +
          aside.string());
  // Unlike the injected failures, this one is reported with the link already standing, so nothing
  // is rolled back: both versions of f1.bin survive, the changed one in the folder kept aside.
  EXPECT_EQ(fs::read_symlink(from), to);
  EXPECT_EQ(test::read_file(aside / "f1.bin"), "changed");
  EXPECT_EQ(test::read_file(to / "f1.bin"), std::string(101, 'b'));
}

// Relative path -> SHA-256 of every file below a folder.
std::map<std::string, std::string> digests(const fs::path& root) {
  // Keys are relative to `root` and use "/", so the maps of two folders compare directly wherever
  // they stand.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // is_regular_file follows links, so a link to a file has to be left out by its own test.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    auto digest = engine::blobs::sha256_file_hex(it->path());
    EXPECT_TRUE(digest) << it->path();
    // A file that can't be read is recorded as "" after the failed expectation, so it still shows
    // up in the comparison.
    out[it->path().lexically_relative(root).generic_string()] = digest ? *digest : "";
  }
  return out;
}

TEST_F(FolderMoveTest, ADownloadedFolderMovedToAnotherFileSystemKeepsEveryFileAndItsPlace) {
  test::TestState t;
  // A project's folder on the work disk holding one downloaded shared folder.
  const fs::path project = disk / "Ep 12";
  const fs::path footage = project / "Footage";
  ten_files(footage);
  // 3 MiB and 17 bytes, 3145745 in all: large enough to need many reads, with an uneven end.
  test::put_file(footage / "Sub" / "big.bin", std::string(3 * 1024 * 1024 + 17, 'z'));
  const auto before = digests(footage);
  ASSERT_EQ(before.size(), 12u);
  std::int64_t pull_id = 0;
  {
    // The connection is held only within this block and taken again after the move, which itself
    // touches no database row.
    auto db = t.state->lock_database();
    ASSERT_TRUE(upsert_folder_place(db->db, 4, "share:7:1", footage.string(), "download"));
    ASSERT_TRUE(db->db.run(
        "INSERT INTO pulls (ticket, dest, status, created_at, updated_at, workspace_id, doc_id) "
        "VALUES ('t', ?1, 'done', 1, 1, 4, 'share:7:1')",
        footage.string()));
    pull_id = db->db.last_insert_rowid();
  }

  const fs::path moved_project = shm.path() / "Ep 12";
  // The project folder moves, while both rows name Footage below it. The records must therefore be
  // changed by replacing the leading part of the path, not by looking for an equal one.
  auto moved = move_folder_with_links(project, moved_project);
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(moved->files, 12u);
  EXPECT_EQ(digests(moved_project / "Footage"), before);
  EXPECT_EQ(fs::read_symlink(project), moved_project);
  EXPECT_FALSE(fs::exists(disk / "Ep 12.montaro-moving"));

  auto db = t.state->lock_database();
  // This is the step a caller owes after a successful move. It must update both tables: the pull's
  // destination, and the folder's place, whose `how` becomes "moved".
  auto repointed = repoint_pulls(db->db, project.string(), moved_project.string());
  ASSERT_TRUE(repointed) << repointed.error().full_text();
  auto query = db->db.query(
      "SELECT dest, how FROM folder_places WHERE workspace_id = 4 AND doc_id = 'share:7:1'");
  ASSERT_TRUE(query && *query->step());
  EXPECT_EQ(*query->column_text(0), (moved_project / "Footage").string());
  EXPECT_EQ(*query->column_text(1), "moved");
  auto dest = db->db.query("SELECT dest FROM pulls WHERE id = ?1", pull_id);
  ASSERT_TRUE(dest && *dest->step());
  EXPECT_EQ(*dest->column_text(0), (moved_project / "Footage").string());
}

TEST(FolderMove, MakingALinkChecksItLeadsToAFolder) {
  test::TempDir dir;
  fs::create_directory(dir / "Target");
  ASSERT_TRUE(make_folder_link(dir / "Link", dir / "Target"));
  EXPECT_TRUE(fs::is_directory(dir / "Link"));
  // An existing link is not replaced, even when it already leads to the same target.
  auto twice = make_folder_link(dir / "Link", dir / "Target");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().full_text(),
            "This PC couldn't make a link at " + (dir / "Link").string() + ": File exists");
  // The system lets a link to a missing folder be made, so the failure can only come from checking
  // where it leads, and the link then has to be taken away.
  auto nowhere = make_folder_link(dir / "Dangling", dir / "Missing");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().full_text(), "This PC couldn't make a link at " +
                                             (dir / "Dangling").string() +
                                             ": it doesn't lead to a folder");
  // symlink_status looks at the link itself. A plain exists would follow a dangling link and
  // answer false even if it had been left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Dangling")));
}

}  // namespace
}  // namespace montaro::places
