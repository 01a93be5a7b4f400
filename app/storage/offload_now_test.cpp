/*
 * Runs offload_now over a temporary folder tree and the test core's database, and checks which
 * files go, which received rows stay and what is reported. The fixture writes a copy to disk
 * together with its row, puts a finished check into a slot of its own and runs the coroutine to
 * its end, with manual timers as the clock and a flag that plays a running Resolve. Taking a check
 * empties the slot, so a test has to call check_finished again before each offload that it expects
 * to succeed.
 */
#include "app/storage/offload_now.hpp"

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string k_doc = "share:7:1";

class OffloadNowTest : public ::testing::Test {
 protected:
  // A copy received into the place and confirmed by the check.
  OffloadCandidate copy(const std::string& path, const std::string& content) {
    test::put_file(place / path, content);
    auto connection = core.t.state->lock_database();
    EXPECT_TRUE(connection->db.run(
        "INSERT INTO received (workspace_id, doc_id, path, sha256) VALUES (3, ?1, ?2, ?3)", k_doc,
        path, engine::blobs::sha256_hex(content)));
    // Hash and size come from the content just written, so the candidate matches the disk until a
    // test edits or removes the file.
    return {k_doc, path, engine::blobs::sha256_hex(content), content.size(), place / path};
  }
  void record_place() {
    auto connection = core.t.state->lock_database();
    EXPECT_TRUE(places::upsert_folder_place(connection->db, 3, k_doc, place.string(), "download"));
  }
  // The check finishes at the manual clock's present, so its age in offload_now is just what a
  // test advances the timers by afterwards.
  void check_finished(std::vector<OffloadCandidate> confirmed, std::string nonce = "1a2b") {
    slot.replace({std::move(nonce), std::move(confirmed), "p1", timers.now(), 3});
  }
  // holdings_changed is cleared first, so a true value afterwards comes from this run. The lambda
  // reads resolve_runs when it is called, so a test can flip the flag between two runs.
  base::Result<OffloadCounts> offload(const std::string& nonce) {
    core.t.state->services().holdings_changed = false;
    return runtime::wait_for_coroutine(
        core.runtime,
        offload_now(core.app, *core.t.state, nonce, timers, slot, [this] { return resolve_runs; }));
  }
  // The ordered subquery feeds group_concat by path, so the expected text does not depend on the
  // order of insertion.
  std::string rows() {
    return core.t.text(
        "SELECT group_concat(path, ',') FROM (SELECT path FROM received ORDER BY path)");
  }

  test::CommandCore core{std::nullopt};
  runtime::testing::ManualTimers timers;
  PendingOffloadSlot slot;
  bool resolve_runs = false;
  test::TempDir tmp;
  // Members are initialised in the order they are declared: tmp has to stand before root, and root
  // before place.
  const fs::path root = fs::canonical(tmp.path());
  const fs::path place = root / "downloads" / "Film" / "Footage";
};

TEST_F(OffloadNowTest, UnchangedCopiesGoChangedAndMissingOnesAreNamedAndOnlyGoneFilesAreForgotten) {
  record_place();
  OffloadCandidate a = copy("sub/a.mov", "frames a");
  OffloadCandidate b = copy("b.mov", "frames b");
  OffloadCandidate c = copy("c.mov", "frames c");
  check_finished({a, b, c});
  // The new content is 8 bytes long like the old one, so a comparison of sizes alone would miss
  // the edit.
  test::put_file(place / "b.mov", "edited b");
  fs::remove(place / "c.mov");
  auto counts = offload("1a2b");
  ASSERT_TRUE(counts) << counts.error().full_text();
  // One file of 8 bytes ("frames a") was deleted; the edited copy and the missing one are named
  // instead of counted.
  EXPECT_EQ(*counts, (OffloadCounts{1, 8, {"b.mov", "c.mov"}}));
  // a.mov was deleted and c.mov was gone beforehand, so both rows are forgotten. b.mov is still on
  // disk and keeps its row.
  EXPECT_EQ(rows(), "b.mov");
  // sub held only a.mov, so it goes once it is empty, while b.mov keeps the place itself.
  EXPECT_FALSE(fs::exists(place / "sub"));
  EXPECT_EQ(test::read_file(place / "b.mov"), "edited b");
  EXPECT_EQ(core.t.text("SELECT kind || ': ' || text FROM activity ORDER BY id DESC LIMIT 1"),
            "offloaded: Offloaded 1 file from this PC");
  EXPECT_EQ(core.t.text("SELECT project FROM activity ORDER BY id DESC LIMIT 1"), "p1");
  EXPECT_EQ(core.count("shares-changed"), 1);
  EXPECT_TRUE(core.t.state->services().holdings_changed);
}

TEST_F(OffloadNowTest, OnlyTheLatestCheckWithinTenMinutesAndOnlyOnce) {
  struct Case {
    const char* name;
    bool pending;
    const char* asked;
    std::chrono::seconds after;
    bool accepted;
  };
  // The life is 600 s and the age must be below it, so 599 s is the last whole second that is
  // accepted.
  const Case cases[] = {
      {"no check", false, "1a2b", 0s, false},
      {"another nonce", true, "1a2c", 0s, false},
      {"599 s after", true, "1a2b", 599s, true},
      {"600 s after", true, "1a2b", 600s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The confirmed list is empty on purpose: an accepted check succeeds even with nothing to
    // delete, so the result shows the acceptance alone.
    if (c.pending) check_finished({});
    timers.advance(c.after);
    auto counts = offload(c.asked);
    EXPECT_EQ(static_cast<bool>(counts), c.accepted);
    if (!counts) {
      EXPECT_EQ(counts.error().message(), k_check_expired);
    }
    // The first call emptied the slot whether it was accepted or not, so the repeat must fail in
    // each case. This also leaves no check behind for the next case.
    auto again = offload(c.asked);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), k_check_expired);
  }
}

TEST_F(OffloadNowTest, WhileResolveRunsNothingIsDeletedAndTheCheckIsUsedUp) {
  record_place();
  check_finished({copy("a.mov", "frames")});
  resolve_runs = true;
  auto refused = offload("1a2b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Close DaVinci Resolve first: it may be using these files.");
  EXPECT_TRUE(fs::exists(place / "a.mov"));
  EXPECT_EQ(core.count("shares-changed"), 0);
  // Closing Resolve does not bring the check back: the refused run had already taken it out of the
  // slot, so a new check is needed.
  resolve_runs = false;
  auto again = offload("1a2b");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), k_check_expired);
}

TEST_F(OffloadNowTest, EmptiedParentsGoUpToTheProjectFolderOrTheDownloadsRoot) {
  struct Case {
    const char* name;
    std::optional<fs::path> project_folder;
    std::optional<fs::path> downloads_root;
    fs::path first_left;  // the deepest folder that stays
  };
  const fs::path downloads = root / "downloads";
  // The place is downloads/Film/Footage. With Film as the project folder the climb stops there;
  // with the project folder elsewhere it goes on through Film up to the downloads root; with
  // neither to stop at, only the place itself goes and its parent stays.
  const Case cases[] = {
      {"inside the project folder", downloads / "Film", downloads, downloads / "Film"},
      {"outside the project folder", root / "elsewhere", downloads, downloads},
      {"no project folder, no downloads root", std::nullopt, std::nullopt, downloads / "Film"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty tree. This removes the temporary folder itself too, and the
    // next line creates it again along with "elsewhere".
    fs::remove_all(root);
    fs::create_directories(root / "elsewhere");
    record_place();
    {
      auto connection = core.t.state->lock_database();
      // The project folder recorded by an earlier case would otherwise still decide where this
      // case's climb stops.
      ASSERT_TRUE(connection->db.run("DELETE FROM project_folders"));
      if (c.project_folder) {
        ASSERT_TRUE(
            places::set_project_folder_path(connection->db, 3, "p1", c.project_folder->string()));
      }
    }
    core.t.set("downloads_root", c.downloads_root ? c.downloads_root->string() : "");
    check_finished({copy("a.mov", "frames")});
    auto counts = offload("1a2b");
    ASSERT_TRUE(counts) << counts.error().full_text();
    EXPECT_EQ(counts->files, 1u);
    EXPECT_FALSE(fs::exists(place));
    EXPECT_TRUE(fs::exists(c.first_left));
    // Walks from the place's parent up to the folder that stays. Only the second case has a folder
    // in between, Film; in the other two the parent is already first_left and the loop body does
    // not run.
    for (fs::path inner = place.parent_path(); inner != c.first_left; inner = inner.parent_path()) {
      EXPECT_FALSE(fs::exists(inner)) << inner;
    }
  }
}

TEST_F(OffloadNowTest, ACopyWithoutAPlaceIsStillDeletedWhenUnchanged) {
  check_finished({copy("a.mov", "frames")});
  auto counts = offload("1a2b");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->files, 1u);
  // The file goes, but its emptied folder stays because record_place was not called: without a
  // recorded place no folder is cleared away.
  EXPECT_TRUE(fs::exists(place));
}

TEST(OffloadedText, CountsFilesInWords) {
  EXPECT_EQ(offloaded_text(0), "Offloaded 0 files from this PC");
  EXPECT_EQ(offloaded_text(1), "Offloaded 1 file from this PC");
  EXPECT_EQ(offloaded_text(2), "Offloaded 2 files from this PC");
}

}  // namespace
}  // namespace montaro::storage
