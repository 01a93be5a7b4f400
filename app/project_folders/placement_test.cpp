/*
 * Checks the placement rules as plain functions over hand-made facts, and the folder comparison on
 * files in a temporary directory. The rule tests need no database or service, because
 * placement_refusal sees the PC only through the facts it is given. Paths in the rule table pass
 * through proposed_path_text first, as typed ones do in validate_project_folder. The comparison
 * tests share one set of folders whose file sizes are chosen so that each total can be worked out
 * by hand.
 */
#include "app/project_folders/placement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/adapted_texts.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

TEST(IsSameOrInside, OnlyTheSeparatorAfterThePrefixMakesInside) {
  EXPECT_TRUE(is_same_or_inside("/a/b", "/a/b"));
  EXPECT_TRUE(is_same_or_inside("/a/b/c", "/a/b"));
  // "/" already ends in its separator, so the usual "prefix, then separator" test needs this case
  // of its own.
  EXPECT_TRUE(is_same_or_inside("/a", "/"));
  EXPECT_FALSE(is_same_or_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(is_same_or_inside("/a", "/a/b"));
  EXPECT_FALSE(is_same_or_inside("/A/b", "/a"));  // this PC's paths keep their case
  // Folders of other PCs: "\" after the prefix, letter case ignored by their keys.
  EXPECT_TRUE(is_same_or_inside("d:\\edits\\ep 12", "d:\\edits"));
  // A key of the "d:\" form takes only "\" as separator, so "/" after the prefix doesn't make it
  // inside.
  EXPECT_FALSE(is_same_or_inside("d:\\edits/ep 12", "d:\\edits"));
}

TEST(ProposedPathText, TrimmedAndNormalisedWhenAbsolute) {
  // The no-break space at the front shows that trimming goes beyond ASCII white space.
  EXPECT_EQ(proposed_path_text(" \u00a0/mnt/data/Edits/Ep 12/ \n"), "/mnt/data/Edits/Ep 12");
  // "//" shrinks to "/", "./" drops out, "x/.." cancels itself and the closing slashes go.
  EXPECT_EQ(proposed_path_text("/mnt/data//Edits/./x/../Ep 12///"), "/mnt/data/Edits/Ep 12");
  EXPECT_EQ(proposed_path_text("///"), "/");
  EXPECT_EQ(proposed_path_text(" Edits/Ep 12/ "), "Edits/Ep 12/");  // refused later as it is
  // Not absolute on this PC, so even the trailing "\" is kept.
  EXPECT_EQ(proposed_path_text("D:\\Edits\\"), "D:\\Edits\\");
}

// The facts of one PC: data in /home/u/.local/share/montaro, downloads below /dl, a second file
// system at /mnt/data, the project "p1" of workspace 4 in /dl/Team/Film.
PlacementFacts facts() {
  PlacementFacts f;
  f.current = "/dl/Team/Film";
  // The second key plays the data folder with its links resolved.
  f.own_data = {"/home/u/.local/share/montaro", "/real/montaro"};
  // The trailing slash is deliberate input: the rule has to turn the root into a key before
  // comparing.
  f.downloads_root = "/dl/";
  f.drive_roots = {"/", "/mnt/data"};
  f.project_folders = {{4, "p1", "/dl/Team/Film"},
                       {4, "p2", "/work/Ep 2"},
                       {5, "p1", "/work/Other team"},
                       {4, "", "D:\\Library"}};
  // Share 1 lies inside the current folder, share 2 holds it and share 3 has nothing to do with
  // it, which gives the share rule its three situations.
  f.shares = {{1, "/dl/Team/Film/Day 1", 4, "p1"},
              {2, "/dl/Team", 4, std::nullopt},
              {3, "/shared/Footage", std::nullopt, std::nullopt}};
  return f;
}

TEST(PlacementRefusal, EachRuleInItsOrderWithItsSentence) {
  const std::string whole = "Choose a folder, not a whole drive.";
  const std::string drive(core::k_choose_project_folder_drive);
  const std::string data = "That folder holds Montaro's own data. Choose another.";
  const std::string downloads =
      "That is where all downloads go, or holds it. Choose a folder for this project only.";
  const std::string around =
      "Choose a folder that isn't inside this project's folder now, and doesn't hold it.";
  const std::string other = "Another project uses that folder. Give each project its own.";
  auto shared = [](const std::string& folder) {
    return folder +
           " is shared from this PC already, and one folder can't be inside the other. Choose "
           "another.";
  };
  struct Case {
    std::string typed;
    std::optional<std::string> refused;
  };
  // Several paths break more than one rule, and the expected sentence pins the order. "/dl" also
  // holds the current folder and shared ones, yet the downloads rule answers first;
  // "/dl/Team/Film/Sub" is also inside the share at /dl/Team, but the rule about the current
  // folder comes earlier. The names with a longer ending, such as "/shared/Footage2", show that a
  // common prefix alone isn't nesting.
  for (const Case& c : std::vector<Case>{
           {"/", whole},
           {"//", whole},
           {"/mnt/data/", whole},
           {"", drive},
           {"Edits/Ep 12", drive},
           {"D:\\Edits\\Ep 12", drive},
           {"\\\\server\\share\\Ep 12", drive},
           {"~/Edits", drive},
           {"/home/u/.local/share/montaro/films", data},
           {"/home/u/.local", data},
           {"/home/u/.local/share/montaro-other", std::nullopt},
           {"/dl", downloads},
           {"/dl/", downloads},
           {"/dl/Team/Film/Sub", around},
           {"/real/montaro/films", data},     // the data folder with its links resolved
           {"/work", other},                  // holds other projects' folders
           {"/work/Other team/Film", other},  // inside another workspace's project
           {"/work/Ep 2", other},
           {"/dl/Team/Film 2", shared("/dl/Team")},
           {"/shared", shared("/shared/Footage")},
           {"/dl/Solo", std::nullopt},  // inside the downloads root
           {"/mnt/data/Edits/Ep 12", std::nullopt},
           {"/shared/Footage2", std::nullopt},
           {"/work/Ep 20", std::nullopt},
       }) {
    // The facts are made anew for each case, always asked as project "p1" of workspace 4.
    EXPECT_EQ(placement_refusal(proposed_path_text(c.typed), facts(), 4, "p1"), c.refused)
        << c.typed;
  }
}

TEST(PlacementRefusal, SharesInTheCurrentFolderMoveWithItThoseAroundItDoNot) {
  PlacementFacts f = facts();
  f.shares.erase(f.shares.begin() + 1);  // no share holds the folder now
  // The proposed folder equals the current one, its row is the project's own, and the share at Day
  // 1 would move along, so no rule is broken.
  EXPECT_EQ(placement_refusal("/dl/Team/Film", f, 4, "p1"), std::nullopt);
  EXPECT_EQ(placement_refusal("/dl/Team/Film/Day 1", f, 4, "p1"),
            "Choose a folder that isn't inside this project's folder now, and doesn't hold it.");
  // Without a current folder the share inside it blocks like any other.
  f.current.reset();
  // The row still counts as the project's own, so the check gets as far as the shares, and Film
  // holds the shared Day 1.
  EXPECT_EQ(placement_refusal("/dl/Team/Film", f, 4, "p1"),
            "/dl/Team/Film/Day 1 is shared from this PC already, and one folder can't be inside "
            "the other. Choose another.");
  // A project's own row is its own only in its own workspace.
  f.shares.clear();
  EXPECT_EQ(placement_refusal("/dl/Team/Film", f, 4, "p1"), std::nullopt);
  // Asked from workspace 5, the row of workspace 4 is somebody else's although the project id is
  // the same.
  EXPECT_EQ(placement_refusal("/dl/Team/Film", f, 5, "p1"),
            "Another project uses that folder. Give each project its own.");
  // The proposed folder reaching the data folder through a link.
  f.proposed_real = "/real/montaro";
  // "/elsewhere" itself touches none of the facts; only the resolved key matches the second data
  // folder key.
  EXPECT_EQ(placement_refusal("/elsewhere", f, 4, "p1"),
            "That folder holds Montaro's own data. Choose another.");
}

class CompareFolders : public ::testing::Test {
 protected:
  // The current folder holds 4 files of 10, 4, 3 and 3 bytes, the target 4 files of 10, 5, 4 and
  // 7, and the download place one of 6. The 1000 bytes behind the "linked" folder would stand out
  // in a total if the walk followed links.
  void SetUp() override {
    test::put_file(current / "a.mov", std::string(10, 'a'));
    test::put_file(current / "Day 1" / "b.wav", "wave");
    test::put_file(current / "Day 1" / "a.wav", "wav");
    test::put_file(current / "c.txt", "txt");
    test::put_file(there / "a.mov", std::string(10, 'z'));  // same size, other content
    test::put_file(there / "Day 1" / "b.wav", "waves");
    test::put_file(there / "Day 1" / "a.wav", "wave");
    test::put_file(there / "x.bin", "1234567");
    test::put_file(place / "d.mov", "clip 6");
    test::put_file(dir / "outside" / "big.bin", std::string(1000, 'o'));
    fs::create_directory_symlink(dir / "outside", there / "linked");
  }
  FolderCheck compare(const fs::path& proposed, bool same_drive,
                      std::optional<std::string> from = std::nullopt) {
    FolderCheck check;
    check.path = proposed.string();
    // Without `from`, the fixture's Film folder is the current one; the download place goes along
    // in either case.
    return compare_folders_task(proposed.string(), from ? from : current.string(), {place},
                                same_drive, check);
  }

  // Must stay ahead of the three paths below, which are built from it in declaration order.
  test::TempDir dir;
  const fs::path current = dir / "Film";
  const fs::path there = dir / "Target";
  const fs::path place = dir / "Downloads" / "From Bob";
};

TEST_F(CompareFolders, CountsBothSidesAndListsSizeClashesInPathOrder) {
  FolderCheck check = compare(there, true);
  EXPECT_EQ(check.path, there.string());
  EXPECT_EQ(check.there_files, 4u);  // the link's files are not there
  EXPECT_EQ(check.there_bytes, 10u + 5 + 4 + 7);
  EXPECT_EQ(check.move_files, 4u + 1);
  EXPECT_EQ(check.move_bytes, 10u + 4 + 3 + 3 + 6);
  // a.mov differs in content but not in size, so it isn't listed. a.wav is 3 against 4 bytes and
  // b.wav 4 against 5; a.wav comes first although b.wav was written before it.
  EXPECT_EQ(check.clashes, (std::vector<std::string>{"Day 1/a.wav", "Day 1/b.wav"}));
  EXPECT_EQ(check.short_bytes, 0u);
}

TEST_F(CompareFolders, ALinkAFileOrNothingAtTheTargetCountsAsEmpty) {
  fs::create_directory_symlink(there, dir / "link to target");
  test::put_file(dir / "a file", "not a folder");
  for (const fs::path& target : {dir / "link to target", dir / "a file", dir / "missing" / "x"}) {
    FolderCheck check = compare(target, false);
    EXPECT_EQ(check.there_files, 0u) << target;
    EXPECT_EQ(check.clashes, std::vector<std::string>{}) << target;
    // The moving side is counted whatever stands at the target: 4 files from Film and 1 from the
    // download place.
    EXPECT_EQ(check.move_files, 5u) << target;
  }
  // Nor is a current folder reached through a link listed.
  FolderCheck check = compare(dir / "missing", false, (dir / "link to target").string());
  // The one file left is the download place's d.mov.
  EXPECT_EQ(check.move_files, 1u);
}

TEST_F(CompareFolders, ShortfallAgainstTheTargetsFreeSpaceUnlessAnEmptyFolderOnTheSameDrive) {
  // More than any test disk holds, without taking any of it.
  test::make_sparse_file(current / "huge.bin", std::uint64_t{1} << 42);
  const fs::path empty = dir / "Empty";
  // Nothing stands at this path, which lists as empty; together with the same drive that skips the
  // free-space check.
  EXPECT_EQ(compare(empty, true).short_bytes, 0u);
  for (const fs::path& target : {empty, there}) {
    // Each target misses one half of the exemption: the empty one is said to be on another drive,
    // and the one on the same drive has files.
    FolderCheck check = compare(target, target == there);
    EXPECT_GT(check.short_bytes, 0u) << target;
    // Some space is free, so the shortfall must be less than everything that moves.
    EXPECT_LT(check.short_bytes, check.move_bytes) << target;
  }
}

}  // namespace
}  // namespace montaro::project_folders
