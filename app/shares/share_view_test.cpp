/*
 * Checks how a share's table entry becomes the row shown for it: which figures appear before and
 * after publishing, when the share counts as announced, how its age is worked out, when its folder
 * is missing and in what order rows come. The fixture keeps a real engine over a store in a
 * temporary folder and one fixed clock reading. Tests build entries with entry(), change a few
 * fields and compare the resulting row. The time is passed in, so nothing has to sleep. The last
 * test also covers the path sets made from the same table.
 */
#include "app/shares/share_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/shares/published_paths.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shares {
namespace {

namespace fs = std::filesystem;
using core::ShareEntry;
using core::ShareStatus;
using Clock = std::chrono::steady_clock;

// Sixty-four hex digits, the form of a hash, so the engine can make a ticket from it.
const std::string k_root(64, 'b');

// Ten files of 100 bytes each, so a published row must say 10 files and 1000 bytes; "late.mov" is
// pending and counts in neither. Of the run's figures, 4, 6 and 75 come back as hashed files,
// reused files and milliseconds.
engine::blobs::Snapshot ten_files() {
  engine::blobs::Snapshot s{k_root, "blobold", {}, {"late.mov"}, {4, 400, 6, 0, 75}};
  for (int n = 0; n < 10; ++n) s.files.push_back({"f" + std::to_string(n), 100, 1, "", ""});
  return s;
}

class ShareViewTest : public ::testing::Test {
 protected:
  ShareViewTest() {
    auto store = engine::blobs::BlobStore::open(dir / "store");
    engine_ = std::make_unique<engine::TransferEngine>(
        engine::blobs::NodeKey::from_seed(std::array<std::uint8_t, 32>{7}), std::move(*store));
    engine_->set_reachable("https://relay.example/", {});
  }
  // The folder is the temporary directory, so it exists unless a test changes it. The flag and the
  // snapshot are set separately because an entry can hold a snapshot that was not published in
  // this run.
  ShareEntry entry(bool published, std::optional<engine::blobs::Snapshot> snapshot = ten_files()) {
    ShareEntry e;
    e.folder = dir.path().string();
    e.snapshot = std::move(snapshot);
    e.published = published;
    e.watch = std::make_shared<core::WatchState>(now);
    return e;
  }
  // Declared before the engine, so it is destroyed after it and the store's folder outlasts its
  // user.
  test::TempDir dir;
  std::unique_ptr<engine::TransferEngine> engine_;
  Clock::time_point now = Clock::time_point(std::chrono::hours(10));
};

TEST_F(ShareViewTest, TheSnapshotCountsOnlyOncePublishedInThisRun) {
  // Loaded at start-up, not yet published: nothing of it shows, not even with the engine.
  ShareView loaded = share_view_of(4, entry(false), engine_.get(), true, now);
  EXPECT_EQ(loaded.status, ShareStatus::waiting);
  EXPECT_EQ(loaded.files, 0u);
  EXPECT_EQ(loaded.bytes, 0u);
  EXPECT_TRUE(loaded.pending.empty());
  EXPECT_FALSE(loaded.ticket);
  EXPECT_EQ(loaded.last_hashed_files + loaded.last_reused_files + loaded.last_millis, 0u);

  ShareEntry published = entry(true);
  published.status = ShareStatus::sharing;
  published.error = "can't read clip.mov";  // a later run failed: the good snapshot still shows
  ShareView row = share_view_of(4, published, engine_.get(), true, now);
  EXPECT_EQ(row.status, ShareStatus::sharing);
  EXPECT_EQ(row.files, 10u);
  EXPECT_EQ(row.bytes, 1000u);
  EXPECT_EQ(row.pending, std::vector<std::string>{"late.mov"});
  // Compared with a ticket made here from the same engine and root, so the expected text need not
  // be written out.
  EXPECT_EQ(row.ticket, engine::ticket_for_root(*engine_, k_root).value());
  EXPECT_EQ(row.last_hashed_files, 4u);
  EXPECT_EQ(row.last_reused_files, 6u);
  EXPECT_EQ(row.last_millis, 75u);
  EXPECT_EQ(row.error, "can't read clip.mov");

  // No engine, or a root that is no hash: no ticket, the figures stay.
  ShareView stopped = share_view_of(4, published, nullptr, true, now);
  EXPECT_FALSE(stopped.ticket);
  EXPECT_EQ(stopped.files, 10u);
  published.snapshot->root = "not a hash";
  EXPECT_FALSE(share_view_of(4, published, engine_.get(), true, now).ticket);
}

// The first case meets all four conditions and each later one takes away exactly one, so a failing
// case names its condition. The engine is null throughout: being announced does not depend on it
// running.
TEST_F(ShareViewTest, AnnouncedNeedsWorkspaceSignInAStoredRootAndNoFailure) {
  struct Case {
    std::optional<std::int64_t> workspace;
    bool signed_in;
    std::optional<std::string> root;
    std::optional<std::string> failure;
    bool announced;
  } cases[] = {
      {3, true, k_root, std::nullopt, true},
      {std::nullopt, true, k_root, std::nullopt, false},
      {3, false, k_root, std::nullopt, false},
      {3, true, std::nullopt, std::nullopt, false},
      {3, true, k_root, "Can't reach the server", false},
  };
  for (const auto& c : cases) {
    ShareEntry e = entry(true);
    e.workspace_id = c.workspace;
    e.announced_root = c.root;
    e.announce_error = c.failure;
    ShareView row = share_view_of(1, e, nullptr, c.signed_in, now);
    EXPECT_EQ(row.announced, c.announced) << c.signed_in << c.workspace.has_value();
    EXPECT_EQ(row.announce_error, c.failure);
  }
}

// 90,700 ms gives 90, cut and not rounded. A publish time 25 s ahead must give 0, since a negative
// count put into the unsigned field would become a huge number.
TEST_F(ShareViewTest, PublishedAgoIsWholeSecondsNeverNegative) {
  struct Case {
    std::optional<Clock::duration> before_now;
    std::optional<std::uint64_t> secs;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {std::chrono::milliseconds(90'700), 90},
      {std::chrono::milliseconds(0), 0},
      {-std::chrono::seconds(25), 0},  // a postponed publish lies ahead
  };
  for (const auto& c : cases) {
    // Left unpublished on purpose: the age follows last_publish alone, not the published flag.
    ShareEntry e = entry(false);
    if (c.before_now) e.last_publish = now - *c.before_now;
    EXPECT_EQ(share_view_of(1, e, nullptr, false, now).published_ago_secs, c.secs);
  }
}

TEST_F(ShareViewTest, MissingUnlessTheFolderIsADirectoryLinksFollowed) {
  fs::create_directory(dir / "real");
  test::write_file(dir / "file.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The target is never created, so the link itself exists but leads nowhere and counts as
  // missing.
  fs::create_directory_symlink(dir / "gone", dir / "dangling");
  struct Case {
    fs::path folder;
    bool missing;
  } cases[] = {
      {dir / "real", false}, {dir / "link", false},     {dir / "never", true},
      {dir / "file.txt", true}, {dir / "dangling", true},
  };
  for (const auto& c : cases) {
    ShareEntry e = entry(false);
    e.folder = c.folder.string();
    EXPECT_EQ(share_view_of(1, e, nullptr, false, now).missing, c.missing) << c.folder;
  }
}

// The ids go in unsorted and differ in length, so neither insertion order nor sorting as text
// passes: as text, 1001 would come before 12.
TEST_F(ShareViewTest, RowsAndPathSetsComeByIdWhateverTheMapOrder) {
  EXPECT_TRUE(share_views({}, nullptr, true, now).empty());
  EXPECT_TRUE(published_path_sets({}).empty());

  core::ShareTable::Map table;
  for (std::int64_t id : {907, 3, 55, 1001, 12, 4}) {
    table.emplace(id, entry(id == 55));
    table[id].folder = "/f/" + std::to_string(id);
  }
  // A share without a snapshot must still get its row and its path set, the latter empty, so that
  // neither list skips it.
  table[12].snapshot.reset();
  std::vector<std::int64_t> ids;
  for (const auto& row : share_views(table, nullptr, true, now)) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 4, 12, 55, 907, 1001}));

  // Path sets take any snapshot, published in this run or only loaded.
  auto sets = published_path_sets(table);
  ASSERT_EQ(sets.size(), 6u);
  EXPECT_EQ(sets[0].folder, "/f/3");
  EXPECT_EQ(sets[0].paths.size(), 10u);
  EXPECT_TRUE(sets[0].paths.contains("f9"));
  EXPECT_EQ(sets[2].folder, "/f/12");
  EXPECT_TRUE(sets[2].paths.empty());
}

}  // namespace
}  // namespace montaro::shares
