/*
 * Checks folder naming, listing, temporary folders and asides against real folders in a temporary
 * directory, and the claiming of folder names against a test state. In the fixture, `project` puts
 * a small Project.db in place and `aside` moves its folder away under a manual clock, so the
 * second in an aside's name is known beforehand. The pruning tests then compare the whole listing
 * of the "previous" folder, which shows both what went and what had to stay. The claim test needs
 * stored records as well, since a repeated claim must find the folder chosen before.
 */
#include "app/checkout/library_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/checkout/library_folder_claim.hpp"
#include "app/resolve/resolve_library.hpp"
#include "platform/process.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// Sorted because directory order is unspecified. A folder that can't be opened gives an empty
// list, as the error code keeps the iterator from throwing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// `root` is built from `dir`, so `dir` must stay declared before it. The library folder itself
// isn't created here: a test that needs it makes it by putting files below it.
class LibraryFolders : public ::testing::Test {
 protected:
  fs::path projects() const { return resolve::library_projects_folder(root); }
  fs::path project(const fs::path& folder) {
    test::put_file(folder / "Project.db", "db");
    return folder;
  }
  base::Result<std::optional<fs::path>> aside(const fs::path& folder,
                                              AsideCopy copy = AsideCopy::in_a_version) {
    return set_project_aside(root, folder, copy, clock);
  }
  fs::path previous() const { return root / ".montaro" / "previous"; }

  test::TempDir dir;
  fs::path root = dir / "Library";
  // Stands at 1800000000 until a test advances it, the number the expected aside names carry.
  base::ManualClock clock;
};

TEST_F(LibraryFolders, NamesFromOtherPcsNeverAddPathLevels) {
  // The colon, slash and question mark each become "-", so "Cut/1?" stays one folder, "Cut-1-".
  EXPECT_EQ(library_project_folder(root, "Film: A", "Cut/1?"), projects() / "Film- A" / "Cut-1-");
  EXPECT_EQ(read_only_project_folder(root, "Film", "Cut"),
            projects() / "Film" / "Read-only" / "Cut (read-only)");
  // Kept as they are, ".." and "." would lead out of the projects folder; both become "Untitled".
  EXPECT_EQ(library_project_folder(root, "..", "."), projects() / "Untitled" / "Untitled");

  const std::string long_name(70, 'x');
  const std::string read_only = read_only_project_folder(root, "Film", long_name).filename();
  // 70 characters and the 12 of " (read-only)" make 82; the cap of 80 cuts the last two.
  EXPECT_EQ(read_only, long_name + " (read-onl");
  // A number always survives the cap.
  const std::string longest(90, 'y');
  // " (2)" takes 4 of the 80 characters, which leaves 76 for the name.
  EXPECT_EQ(numbered_folder_name(longest, 2), std::string(76, 'y') + " (2)");
  EXPECT_EQ(numbered_folder_name("Edit", 1), "Edit");
  EXPECT_EQ(numbered_folder_name("Edit", 3), "Edit (3)");
  Local local;
  local.ws_name = "Film";
  local.name = "Edit";
  local.folder_number = 2;
  EXPECT_EQ(library_project_folder(root, local), projects() / "Film" / "Edit (2)");
  // The number belongs to the project's folder name, so it comes before the read-only suffix.
  EXPECT_EQ(read_only_project_folder(root, local),
            projects() / "Film" / "Read-only" / "Edit (2) (read-only)");
}

TEST_F(LibraryFolders, ListingFindsProjectDatabasesUpToThreeLevelsDown) {
  project(projects() / "Film" / "Edit");
  project(projects() / "Film" / "Read-only" / "Edit (read-only)");
  project(projects() / "a" / "b" / "c" / "d");  // the file on level 5
  // The file name must match exactly, so a lower-case "project.db" doesn't make "Lower" a project.
  test::put_file(projects() / "Film" / "Lower" / "project.db", "db");
  fs::create_directories(projects() / "Film" / "Linked");
  fs::create_symlink(projects() / "Film" / "Edit" / "Project.db",
                     projects() / "Film" / "Linked" / "Project.db");
  // Were this link followed, both projects under "Film" would be listed a second time under
  // "Again".
  fs::create_directory_symlink(projects() / "Film", projects() / "Again");

  std::vector<fs::path> found = library_project_folders(root);
  // The walk order depends on the file system, so both sides are compared sorted.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{projects() / "Film" / "Edit",
                                          projects() / "Film" / "Read-only" / "Edit (read-only)"}));
  EXPECT_TRUE(library_project_folders(dir / "Nowhere").empty());
}

TEST_F(LibraryFolders, WorkFoldersAreNamedButNotMade) {
  auto made = make_work_folder(work_folders(root), "moved");
  ASSERT_TRUE(made) << made.error().full_text();
  EXPECT_EQ(made->parent_path(), work_folders(root));
  const std::string name = made->filename();
  // Asserted, not just expected: the check below starts 6 characters in, after "moved-", and needs
  // a name at least that long.
  ASSERT_EQ(name.size(), std::string("moved-").size() + 12);
  EXPECT_TRUE(name.starts_with("moved-"));
  EXPECT_TRUE(std::all_of(name.begin() + 6, name.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_TRUE(fs::is_directory(work_folders(root)));
  EXPECT_FALSE(fs::exists(*made));
  // The first folder was never made, so the names differ by their random digits and not because
  // one was taken.
  EXPECT_NE(*make_work_folder(work_folders(root), "moved"), *made);

  test::put_file(dir / "file", "x");
  // A regular file stands where an ancestor folder is needed, so the parent can't be made and the
  // call fails.
  EXPECT_FALSE(make_work_folder(dir / "file" / "work", "pack"));
}

TEST_F(LibraryFolders, AsidesOfOneSecondAreNumbered) {
  // A missing folder is a success without a path, not an error, and it leaves no empty ".montaro"
  // behind.
  EXPECT_EQ(*aside(projects() / "Film" / "Gone"), std::nullopt);
  EXPECT_FALSE(fs::exists(root / ".montaro"));

  const fs::path edit = projects() / "Film" / "Edit";
  project(edit);
  auto first = aside(edit);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(*first, previous() / "Edit 1800000000");
  EXPECT_FALSE(fs::exists(edit));
  EXPECT_EQ(test::read_file(**first / "Project.db"), "db");
  project(edit);
  // The clock hasn't moved, so the second aside finds its name taken and gets " (2)".
  EXPECT_EQ(**aside(edit), previous() / "Edit 1800000000 (2)");
}

// Seven asides and the one made below are eight of "Edit"; the newest five are 1800000000 and
// 1700000006 down to 1700000003, so those ending in 0, 1 and 2 go.
TEST_F(LibraryFolders, PruningKeepsTheNewestFiveOfTheProjectOnly) {
  const fs::path edit = projects() / "Film" / "Edit";
  for (int i = 0; i < 7; ++i)
    fs::create_directories(previous() / ("Edit 170000000" + std::to_string(i)));
  // None of these counts as an aside of "Edit", though four begin with "Edit ": matching on that
  // prefix alone would delete another project's asides, such as those of "Edit 2".
  for (const char* other : {"Edit 2 1600000000", "Edit 1600000000x", "Edit 123",
                            "Edit 1600000000 old", "Edits 1600000000"}) {
    fs::create_directories(previous() / other);
  }
  // The only copy of some changes stays whatever its age.
  fs::create_directories(previous() / "Edit 1500000000");
  // The file is empty: its presence alone is the mark.
  test::put_file(previous() / "Edit 1500000000" / std::string(k_unversioned_marker), "");
  // A link among the asides goes itself; what it leads to stays.
  fs::create_directories(dir / "Elsewhere");
  test::put_file(dir / "Elsewhere" / "keep", "k");
  // Its name makes it the oldest aside of "Edit", so it is pruned; deleting through the link would
  // take "keep" with it.
  fs::create_directory_symlink(dir / "Elsewhere", previous() / "Edit 1400000000");

  project(edit);
  ASSERT_TRUE(aside(edit));
  EXPECT_EQ(names_in(previous()),
            (std::vector<std::string>{"Edit 123", "Edit 1500000000", "Edit 1600000000 old",
                                      "Edit 1600000000x", "Edit 1700000003", "Edit 1700000004",
                                      "Edit 1700000005", "Edit 1700000006", "Edit 1800000000",
                                      "Edit 2 1600000000", "Edits 1600000000"}));
  EXPECT_EQ(test::read_file(dir / "Elsewhere" / "keep"), "k");
}

TEST_F(LibraryFolders, TheOnlyCopyOfChangesIsMarkedAndNeverPruned) {
  const fs::path edit = projects() / "Film" / "Edit";
  project(edit);
  auto kept = aside(edit, AsideCopy::only_copy_of_changes);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(fs::exists(**kept / std::string(k_unversioned_marker)));
  // Six unmarked asides are one more than the limit, so the first of them goes. Five remain beside
  // the marked one, which is the oldest of all, hence the 6 names expected below.
  for (int i = 0; i < 6; ++i) {
    clock.advance(std::chrono::seconds(1));
    project(edit);
    ASSERT_TRUE(aside(edit));
  }
  EXPECT_TRUE(fs::exists(**kept / "Project.db"));
  EXPECT_EQ(names_in(previous()).size(), 6u);

  // Put back, it is the live copy again and no longer marked.
  ASSERT_TRUE(put_aside_back(**kept, edit));
  // Project.db alone is left, so the marker went with the move back.
  EXPECT_EQ(names_in(edit), std::vector<std::string>{"Project.db"});
  project(dir / "Other");
  EXPECT_FALSE(put_aside_back(dir / "Other", edit));  // never over what stands there
}

TEST_F(LibraryFolders, AProjectOpenInResolveIsNotSetAside) {
  const fs::path edit = project(projects() / "Film" / "Edit");
  // Keeps the database in use until the end of the test, so the refusal below meets a file that is
  // still held.
  test::HeldOpen held(edit / "Project.db");
  auto refused = aside(edit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "the project is open in Resolve on this PC: close it first");
  EXPECT_TRUE(fs::exists(edit / "Project.db"));
}

TEST(LibraryFolderClaim, ASecondProjectOfTheSameFolderNameGetsANumber) {
  test::TestState t;
  const fs::path root = t.dir / "Library";
  const fs::path projects = resolve::library_projects_folder(root);
  auto first = claim_library_folder(*t.state, root, 4, "p1", "Film: A", "Edit");
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(*first, projects / "Film- A" / "Edit");
  EXPECT_TRUE(fs::is_directory(projects / "Film- A"));
  // Another workspace whose name cleans alike, and a project of the same name.
  auto second = claim_library_folder(*t.state, root, 5, "p9", "Film? A", "Edit");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, projects / "Film- A" / "Edit (2)");
  // The number is kept in this PC's record, so later claims and the path functions that take a
  // `Local` arrive at the same folder.
  EXPECT_EQ(read_local_state(*t.state, 5, "p9").folder_number, 2u);
  // Claimed again, each keeps its folder; the first's record holds no number.
  EXPECT_EQ(*claim_library_folder(*t.state, root, 4, "p1", "Film: A", "Edit"), *first);
  EXPECT_EQ(*claim_library_folder(*t.state, root, 5, "p9", "Film? A", "Edit"), *second);
  EXPECT_EQ(read_local_state(*t.state, 4, "p1").folder_number, std::nullopt);
  // A project named like the folder of read-only copies doesn't get that folder.
  EXPECT_EQ(*claim_library_folder(*t.state, root, 4, "p2", "Film: A", "Read-only"),
            projects / "Film- A" / "Read-only (2)");
  // A link where the workspace's folder goes is refused, not followed.
  fs::create_directories(t.dir / "Elsewhere");
  fs::create_directory_symlink(t.dir / "Elsewhere", projects / "Linked");
  // The claim fails although "Edit" is free there: going through the link would put the project
  // outside the library.
  EXPECT_FALSE(claim_library_folder(*t.state, root, 6, "p1", "Linked", "Edit"));
}

}  // namespace
}  // namespace montaro::checkout
