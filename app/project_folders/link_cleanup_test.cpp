/*
 * Exercises the temporary-link cleanup on folders and links made in a temporary directory, with
 * link rows in the core's database and share entries written straight into its share table. A test
 * leaves recorded links, adds shares where they matter, runs a cleanup pass to its end and then
 * compares the disk with the number of rows left. The helpers hold the database or the share table
 * just for their own scope, because the code under test takes its own turn at the share table.
 */
#include "app/project_folders/link_cleanup.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "app/places/folder_links.hpp"
#include "app/project_folders/folder_link_target.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "platform/folder_link.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

class LinkCleanupTest : public ::testing::Test {
 protected:
  LinkCleanupTest() { fs::create_directories(dir / "New" / "Film" / "Clips"); }

  // A link at `link` to `target`, recorded as a move leaves it.
  void leave_link(const fs::path& link, const fs::path& target) {
    // The link can't be made before its parent folder exists. A failed ASSERT leaves just this
    // helper, so the calling test would still run on.
    fs::create_directories(link.parent_path());
    ASSERT_TRUE(platform::create_link(link, target));
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(places::upsert_link(connection->db, link.string(), target.string()));
    // The mark is what makes the row a candidate for the cleanup; a link recorded without it is an
    // ordinary one.
    ASSERT_TRUE(places::mark_link_temporary(connection->db, link.string()));
  }
  // A share entry at `folder`, settled (published, nothing changed) or not.
  void put_share(std::int64_t id, const std::string& folder, bool settled) {
    auto held = test::hold_shares(core.app);
    core::ShareEntry& entry = (*held)[id];
    entry.folder = folder;
    entry.published = settled;
    // Settled takes both the flag and a publish time; an unsettled entry is given neither.
    if (settled) entry.last_publish = std::chrono::steady_clock::now();
  }
  void settle(std::int64_t id) {
    auto held = test::hold_shares(core.app);
    (*held)[id].published = true;
    (*held)[id].last_publish = std::chrono::steady_clock::now();
  }
  // Blocks the test's thread until the coroutine ends, so no hold on the share table may be alive
  // in the caller.
  bool unsettled_at(const std::string& path) {
    return runtime::wait_for_coroutine(core.runtime, share_unsettled_at(core.app, path));
  }
  void clean() { runtime::wait_for_coroutine(core.runtime, clean_temporary_links(core.app)); }
  std::int64_t rows() {
    auto connection = core.t.state->lock_database();
    auto query = connection->db.query("SELECT COUNT(*) FROM links");
    auto row = query->step();
    // -1 marks a query that gave no row, which no count can equal.
    return *row ? *query->column_int(0) : -1;
  }

  test::CommandCore core{std::nullopt};
  test::TempDir dir;
};

TEST_F(LinkCleanupTest, AShareAtOrInsideThePathCountsUntilItHasPublished) {
  struct Case {
    std::string share;
    bool settled;
    bool unsettled;
  };
  const std::string film = (dir / "Old" / "Film").string();
  const Case cases[] = {
      {film, false, true},
      {film + "/", false, true},  // trailing separators don't count
      {film + "/Clips", false, true},
      {film + "2", false, false},  // only a folder inside counts, not a longer name
      {(dir / "Old" / "film").string(), false, false},  // this PC's paths keep their case
      {film + "/Clips", true, false},
  };
  std::int64_t id = 0;
  for (const Case& c : cases) {
    {
      // The inner scope lets go of the table before put_share takes it again, and clearing it
      // leaves the case's own share as the sole one looked at.
      auto held = test::hold_shares(core.app);
      held->clear();
    }
    put_share(++id, c.share, c.settled);
    EXPECT_EQ(unsettled_at(film), c.unsettled) << c.share;
  }
  // Changed since the publish, or asked to publish again: unsettled again.
  {
    // id is still 6, the last case's settled share inside the folder, so force alone turns the
    // answer.
    auto held = test::hold_shares(core.app);
    (*held)[id].force = true;
  }
  EXPECT_TRUE(unsettled_at(film));
}

TEST_F(LinkCleanupTest, TheLinkGoesOnceItsShareHasSettledAndTheTargetStays) {
  const fs::path old_place = dir / "Old" / "Film";
  test::put_file(dir / "New" / "Film" / "Clips" / "a.mov", "clip");
  leave_link(old_place, dir / "New" / "Film");
  put_share(1, (old_place / "Clips").string(), false);

  // The share lies at Old/Film/Clips, inside the link's place, and hasn't published yet, so this
  // pass has to keep both link and row.
  clean();
  EXPECT_TRUE(folder_link_target(old_place));
  EXPECT_EQ(rows(), 1);

  settle(1);
  clean();
  std::error_code ec;
  // symlink_status looks at the link itself; following it would test the target, which is meant to
  // stay.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_place, ec)));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(test::read_file(dir / "New" / "Film" / "Clips" / "a.mov"), "clip");
}

TEST_F(LinkCleanupTest, ALinkGoneOrPointedElsewhereOnlyLosesItsRow) {
  const fs::path deleted = dir / "Old" / "Deleted";
  const fs::path repointed = dir / "Old" / "Repointed";
  fs::create_directories(dir / "Elsewhere");
  leave_link(deleted, dir / "New" / "Film");
  leave_link(repointed, dir / "New" / "Film");
  // Removes the link, not the folder it leads to.
  fs::remove(deleted);
  ASSERT_TRUE(platform::replace_link(repointed, dir / "Elsewhere"));

  clean();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(folder_link_target(repointed), (dir / "Elsewhere").string());
}

TEST_F(LinkCleanupTest, AFolderStandingAtTheLinksPlaceIsNeverRemoved) {
  // The user replaced the link with a folder of files: only the row goes.
  const fs::path old_place = dir / "Old" / "Film";
  leave_link(old_place, dir / "New" / "Film");
  // With the link gone, put_file writes below a plain folder at the same path instead of into
  // New/Film.
  fs::remove(old_place);
  test::put_file(old_place / "mine.txt", "mine");

  clean();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(test::read_file(old_place / "mine.txt"), "mine");
}

TEST_F(LinkCleanupTest, RecordedLinksIntoTheRemovedOneLeadToTheTarget) {
  const fs::path old_place = dir / "Old" / "Film";
  leave_link(old_place, dir / "New" / "Film");
  // A download place's link made through the old path.
  const fs::path clips_link = dir / "Elsewhere" / "Clips";
  fs::create_directories(clips_link.parent_path());
  ASSERT_TRUE(platform::create_link(clips_link, old_place / "Clips"));
  {
    auto connection = core.t.state->lock_database();
    // This row isn't marked temporary, so the cleanup may redirect the link but doesn't take it
    // away.
    ASSERT_TRUE(
        places::upsert_link(connection->db, clips_link.string(), (old_place / "Clips").string()));
  }

  clean();
  // The Old/Film part of Old/Film/Clips is exchanged for New/Film; left as it was, the link would
  // lead nowhere once Old/Film is gone.
  EXPECT_EQ(folder_link_target(clips_link), (dir / "New" / "Film" / "Clips").string());
  EXPECT_EQ(rows(), 1);  // the download place's own link stays recorded
}

}  // namespace
}  // namespace montaro::project_folders
