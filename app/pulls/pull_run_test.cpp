// The folders of a download's partial data and their removal in the background on a real
// runtime and real folders, the changed-files rule and the name list.

#include "app/pulls/pull_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the last part of each path comes from the id, so downloads into one destination share its
// ".montaro-partial" folder and each has its own folder in there.
TEST(PullFolders, AreNamedAfterTheId) {
  EXPECT_EQ(pull_partial_path("/home/me/Footage", 42),
            fs::path("/home/me/Footage/.montaro-partial/42"));
  EXPECT_EQ(pull_working_path("/data", 7), fs::path("/data/pulls/7"));
}

struct ChangedCase {
  const char* name;
  HashMap expected;
  std::vector<std::string> changed;
};

class ChangedPathsTest : public ::testing::TestWithParam<ChangedCase> {};

// The result follows the expected map, so a catalog file that wasn't expected is never reported:
// "unchanged" expects only "same.mov" and gives nothing, though the catalog lists three more. The
// sorted map also gives the byte order.
TEST_P(ChangedPathsTest, ListTheExpectedFilesTheCatalogNoLongerHasAsTheyWere) {
  const std::vector<shares::CatalogItem> catalog = {
      {"same.mov", 1, "h1", 0, ""},
      {"edited.mov", 1, "h2-new", 0, ""},
      {"added.mov", 1, "h3", 0, ""},
      {"Case.mov", 1, "h4", 0, ""},
  };
  EXPECT_EQ(changed_paths(GetParam().expected, catalog), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ChangedPathsTest,
    ::testing::Values(
        ChangedCase{"empty", {}, {}}, ChangedCase{"unchanged", {{"same.mov", "h1"}}, {}},
        // Another hash, a file that left, a name that differs only in case, a hash in capitals.
        ChangedCase{"changed_and_gone",
                    {{"same.mov", "h1"},
                     {"edited.mov", "h2"},
                     {"left.mov", "h5"},
                     {"case.mov", "h4"},
                     {"added.mov", "H3"}},
                    {"added.mov", "case.mov", "edited.mov", "left.mov"}}),
    [](const ::testing::TestParamInfo<ChangedCase>& entry) {
      return std::string(entry.param.name);
    });

// Three paths are the most that are shown whole; a fourth is counted, not named, even though it is
// the only one left.
TEST(NameList, ShowsThreePathsAndCountsTheRest) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"a.mov"}, "a.mov"},
      {{"a.mov", "b.mov", "c.mov"}, "a.mov, b.mov, c.mov"},
      {{"a.mov", "b.mov", "c.mov", "d.mov"}, "a.mov, b.mov, c.mov and 1 more"},
      {{"a", "b", "c", "d", "e"}, "a, b, c and 2 more"},
  };
  for (const auto& [paths, text] : cases) EXPECT_EQ(name_list(paths), text);
}

// Lets a test choose a wait so long that a second try can't come in time, or so short that all
// tries are soon used up.
PartialRemoval waiting(std::chrono::milliseconds wait, int tries = 20) {
  PartialRemoval options;
  options.wait = wait;
  options.tries = tries;
  return options;
}

class RemovePartialLater : public ::testing::Test {
 protected:
  RemovePartialLater() {
    // Needed before any removal: without a state remove_partial_later returns without calling
    // `ended`, and `remove` would wait in vain.
    app.install_state(t.state);
    fs::create_directories(dest);
  }

  // Starts the removal and waits for its end; the number of tries it made.
  int remove(std::int64_t id, const std::string& from, PartialRemoval options = {}) {
    // Shared with the callback because the detached task may still call it after a wait that timed
    // out. 0 stands for not ended yet, so `options.tries` must be at least 1.
    auto tries = std::make_shared<std::atomic<int>>(0);
    options.ended = [tries](int n) { tries->store(n); };
    remove_partial_later(app, id, from, std::move(options));
    EXPECT_TRUE(test::wait_for([&] { return tries->load() != 0; }));
    return tries->load();
  }
  fs::path working(std::int64_t id) { return pull_working_path(t.state->data_folder(), id); }

  test::TestState t;
  // Declared before the app that is built on it, so it is destroyed after the app. In the same way
  // `dest` below must follow `dir`, from which it is made.
  runtime::Runtime runtime{2};
  core::App app{runtime};
  test::TempDir dir;
  const fs::path dest = dir / "Footage";
};

TEST_F(RemovePartialLater, RemovesOnlyItsOwnFoldersAndKeepsTheOthersDownloads) {
  // Both downloads share the destination and the data folder, so a removal that reached above its
  // own id would show in the files of download 6 or in "placed.mov".
  test::put_file(pull_partial_path(dest.string(), 5) / "store" / "blobs.db", "x");
  test::put_file(pull_partial_path(dest.string(), 6) / "store" / "blobs.db", "y");
  test::put_file(working(5) / "store.db", "x");
  test::put_file(working(6) / "store.db", "y");
  test::put_file(dest / "placed.mov", "file");

  EXPECT_EQ(remove(5, dest.string()), 1);
  EXPECT_FALSE(fs::exists(pull_partial_path(dest.string(), 5)));
  EXPECT_FALSE(fs::exists(working(5)));
  EXPECT_EQ(test::read_file(pull_partial_path(dest.string(), 6) / "store" / "blobs.db"), "y");
  EXPECT_EQ(test::read_file(working(6) / "store.db"), "y");
  EXPECT_EQ(test::read_file(dest / "placed.mov"), "file");

  // The last one takes the emptied ".montaro-partial" with it.
  EXPECT_EQ(remove(6, dest.string()), 1);
  EXPECT_FALSE(fs::exists(dest / ".montaro-partial"));
  // Unlike ".montaro-partial", the "pulls" folder in the data folder stays when its last download
  // is gone.
  EXPECT_TRUE(fs::exists(t.state->data_folder() / "pulls"));
  EXPECT_EQ(test::read_file(dest / "placed.mov"), "file");
}

TEST_F(RemovePartialLater, StopsAfterTheFirstTryWhenNothingIsThere) {
  // With an hour between tries a second one couldn't come in time, so the count of 1 shows that
  // folders that were never there count as gone.
  EXPECT_EQ(remove(5, dest.string(), waiting(1h)), 1);
  EXPECT_TRUE(fs::exists(dest));
}

TEST_F(RemovePartialLater, RemovesLinksAsLinksAndNeverGoesThroughOne) {
  const fs::path outside = dir / "Elsewhere";
  test::put_file(outside / "keep.mov", "keep");
  test::put_file(outside / "5" / "keep.mov", "keep");
  test::put_file(outside / "7" / "keep.mov", "keep");
  const fs::path partial = pull_partial_path(dest.string(), 5);
  fs::create_directories(partial);
  fs::create_directory_symlink(outside, partial / "folder-link");
  fs::create_symlink(outside / "keep.mov", partial / "file-link");
  fs::create_directories(working(5));
  fs::create_directory_symlink(outside, working(5) / "link");

  EXPECT_EQ(remove(5, dest.string()), 1);
  // symlink_status looks at the entry itself. A plain exists follows links and would miss one left
  // behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(working(5))));
  EXPECT_EQ(test::read_file(outside / "keep.mov"), "keep");
  EXPECT_EQ(test::read_file(outside / "5" / "keep.mov"), "keep");

  // A download's own folder that is a link goes as a link.
  fs::create_directories(dest / ".montaro-partial");
  fs::create_directory_symlink(outside / "7", pull_partial_path(dest.string(), 7));
  EXPECT_EQ(remove(7, dest.string()), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(pull_partial_path(dest.string(), 7))));
  EXPECT_EQ(test::read_file(outside / "7" / "keep.mov"), "keep");

  // A ".montaro-partial" that is a link leads to another folder's contents: left alone.
  const fs::path other = dir / "Other";
  fs::create_directories(other);
  fs::create_directory_symlink(outside, other / ".montaro-partial");
  // One try is enough although the link stays: a partial folder behind a link is skipped and not
  // counted as left, and the working folder is already gone. Going through the link would have
  // deleted "5" in the outside folder.
  EXPECT_EQ(remove(5, other.string()), 1);
  EXPECT_EQ(test::read_file(outside / "5" / "keep.mov"), "keep");
  EXPECT_TRUE(fs::is_symlink(other / ".montaro-partial"));
}

TEST_F(RemovePartialLater, TriesAgainWhileAFolderCannotBeLookedAtAndThenGivesUp) {
  test::put_file(working(5) / "store.db", "x");
  // A name longer than any the file system takes: never seen gone.
  const std::string unreadable = (dest / std::string(300, 'n')).string();
  // Looking up a name of 300 characters ends in an error, not in "not found", and that counts as
  // still there, so all three tries are used. The working folder is removed all the same, as each
  // try handles both.
  EXPECT_EQ(remove(5, unreadable, waiting(1ms, 3)), 3);
  EXPECT_FALSE(fs::exists(working(5)));
}

TEST_F(RemovePartialLater, ARelativeDestinationRemovesOnlyTheWorkingFolder) {
  test::put_file(working(5) / "store.db", "x");
  // "Footage" gives no absolute partial path, so only the working folder decides, and the first
  // try ends the task.
  EXPECT_EQ(remove(5, "Footage"), 1);
  EXPECT_FALSE(fs::exists(working(5)));
}

}  // namespace
}  // namespace montaro::pulls
