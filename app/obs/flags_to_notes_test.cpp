#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/obs/flag_note_ids.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/testing/workspace_notes.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "base/clock.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/key_round.hpp"

namespace montaro::obs {
namespace {

// Differs from the ids other tests give their shares, as it ends up in the note's doc_id.
constexpr std::int64_t k_share_id = 4;

using testing::StoredNote;

// Ann's PC with flags in `obs_flags`; signed in and sharing `folder` with the workspace "Film"
// once `sign_in_and_share` ran.
class FlagsToNotes : public keys::test_pcs::StandInTest {
 protected:
  // The folder comes first, because sign_in_and_share writes it into the share row.
  void SetUp() override {
    folder = (pc.core.t.dir.path() / "shared").string();
    sign_in_and_share();
  }

  // Each step needs the one before: the client needs the sign-in, the share row needs the
  // workspace's id. It is apart from SetUp so that the signed-out fixture can call it in the
  // middle of a test.
  void sign_in_and_share() {
    pc.sign_in(service, "ann@example.com");
    // A fatal failure inside sign_in returns only from sign_in, so it has to be looked for here.
    if (HasFatalFailure()) return;
    auto made = server::post_workspace(pc.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    // The workspace was only just made, so one round of key upkeep runs before notes are stored in
    // it.
    auto keyed = test::key_round(pc.core, keys::workspace_key_upkeep());
    ASSERT_TRUE(keyed) << keyed.error().full_text();
    share(k_share_id, folder);
  }

  // Locks the database for one statement and releases it on return, so a test can go straight on
  // to a run, which takes the same lock.
  template <class... Values>
  void sql(std::string_view text, const Values&... values) {
    auto connection = pc.core.t.state->lock_database();
    auto ran = connection->db.run(text, values...);
    ASSERT_TRUE(ran) << ran.error().full_text();
  }
  // A share without a project puts its notes in the "library" scope; one with a project uses
  // "project:" and the name.
  void share(std::int64_t id, const std::string& shared,
             std::optional<std::string> project = std::nullopt) {
    sql("INSERT INTO shares (id, folder, created_at, workspace_id, project) VALUES (?1, ?2, 0, ?3, "
        "?4)",
        id, shared, ws.value, project);
  }
  // A flag as a recording saves it; without label and colour like the oldest rows.
  std::int64_t flag(const std::string& file, std::int64_t at_ms = 65'000,
                    std::optional<std::string> label = std::nullopt,
                    std::optional<std::string> color = std::nullopt) {
    // The lock is held over both calls, so the row id returned belongs to this insert.
    auto connection = pc.core.t.state->lock_database();
    auto ran = connection->db.run(
        "INSERT INTO obs_flags (file, at_ms, created, label, color) VALUES (?1, ?2, ?3, ?4, ?5)",
        file, at_ms, k_created, label, color);
    EXPECT_TRUE(ran) << ran.error().full_text();
    return connection->db.last_insert_rowid();
  }
  void run() {
    auto ran = pc.wait(flags_to_notes(pc.core.app));
    EXPECT_TRUE(ran) << ran.error().full_text();
  }

  // The id written after the upload succeeded; none while the flag still waits. A missing row
  // fails the test instead of reading as waiting.
  std::optional<std::string> note_id(std::int64_t flag_id) {
    auto connection = pc.core.t.state->lock_database();
    auto statement = connection->db.query("SELECT note_id FROM obs_flags WHERE id = ?1", flag_id);
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->step().value_or(false));
    return statement->column_optional_text(0).value();
  }
  // The id settled before the upload. It can be present while note_id is still none, which is how
  // the tests tell a flag that was tried from one that was noted.
  std::optional<std::string> chosen_id(std::int64_t flag_id) {
    auto connection = pc.core.t.state->lock_database();
    return chosen_flag_note_id(connection->db, flag_id).value();
  }
  // The workspace's notes as the service holds them now, each with its document id.
  std::vector<StoredNote> notes() { return testing::workspace_notes(pc.client(), ws); }
  std::vector<std::string> flag_activity() {
    return testing::activity_texts(*pc.core.t.state, "flag");
  }
  // Leaves the chosen id unchecked. The event count and the activity run from the start of the
  // test, so this fits only tests in which no flag has been noted so far.
  void expect_nothing_noted(std::int64_t flag_id) {
    EXPECT_EQ(note_id(flag_id), std::nullopt);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(flag_activity().empty());
    EXPECT_EQ(pc.core.count("obs-changed"), 0);
  }

  // In seconds, as the rows hold it; the note carries it times 1000.
  static constexpr std::int64_t k_created = 1'714'564'800;
  keys::test_pcs::Pc pc{service};
  server::WorkspaceId ws;
  std::string folder;
};

// The row holds NULL for both, and flag_note copies what it is given, so the default text and
// colour must already be in place when the row has been read.
TEST_F(FlagsToNotes, AFlagWithoutLabelOrColourBecomesARedFlagNoteOnItsRecording) {
  const std::int64_t id = flag(folder + "/day 1/take.mkv");
  run();

  const auto stored = notes();
  ASSERT_EQ(stored.size(), 1u);
  const review::Note& note = stored[0].note;
  EXPECT_EQ(note_id(id), note.id);
  EXPECT_TRUE(note.id.starts_with("note:" + *pc.core.setting("server_device_id") + "-")) << note.id;
  EXPECT_EQ(note.doc_id,
            "share:" + *pc.core.setting("server_device_id") + ":" + std::to_string(k_share_id));
  EXPECT_EQ(note.project, std::nullopt);
  EXPECT_EQ(note.path, "day 1/take.mkv");
  EXPECT_EQ(note.name, "take.mkv");
  EXPECT_EQ(note.blake3, "");
  EXPECT_EQ(note.at_ms, 65'000u);
  EXPECT_EQ(note.created_ms, k_created * 1000);
  EXPECT_EQ(note.text, "Flagged while recording");
  EXPECT_EQ(note.color, "Red");
  EXPECT_EQ(note.kind, "flag");
  EXPECT_EQ(note.author, "ann@example.com");
  EXPECT_FALSE(note.done);
  EXPECT_EQ(note.done_by, std::nullopt);
  EXPECT_EQ(note.url, std::nullopt);
  EXPECT_EQ(stored[0].scope, "library");
  EXPECT_EQ(flag_activity(), std::vector<std::string>{"1 flag added to the recording's notes"});
  EXPECT_EQ(pc.core.count("obs-changed"), 1);

  // Noted flags are not taken again.
  run();
  // The first run filled note_id, which takes the row out of the query; the second finds nothing
  // and so logs and emits nothing.
  EXPECT_EQ(notes().size(), 1u);
  EXPECT_EQ(flag_activity().size(), 1u);
  EXPECT_EQ(pc.core.count("obs-changed"), 1);
}

// The files lie below two shares, the fixture's folder and "cut" inside it. The inner one has to
// be picked: the paths are "a.mkv" and not "cut/a.mkv", and the project is the inner share's. The
// entry and the event come once per run, whatever the number of flags.
TEST_F(FlagsToNotes, ThreeFlagsGiveThreeNotesAndOneEntryInTheProjectsScope) {
  const std::string cut = folder + "/cut";
  share(k_share_id + 1, cut, "Trailer");
  flag(cut + "/a.mkv", 1000, "Laugh", "Green");
  flag(cut + "/a.mkv", 2000, "Cut here", "Blue");
  flag(cut + "/b.mkv", 3000, "Mic pop", "Yellow");
  run();

  const auto stored = notes();
  ASSERT_EQ(stored.size(), 3u);
  std::vector<std::string> texts;
  for (const StoredNote& s : stored) {
    texts.push_back(s.note.text + " " + s.note.color + " " + s.note.path);
    EXPECT_EQ(s.note.project, "Trailer");
    EXPECT_EQ(s.scope, "project:Trailer");
  }
  // Sorted so that the test doesn't depend on the order in which the service lists notes.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Cut here Blue a.mkv", "Laugh Green a.mkv",
                                             "Mic pop Yellow b.mkv"}));
  EXPECT_EQ(flag_activity(), std::vector<std::string>{"3 flags added to the recording's notes"});
  EXPECT_EQ(pc.core.count("obs-changed"), 1);
}

// Paths of this PC compare as stored: only files below a shared folder are held.
TEST_F(FlagsToNotes, AFlagOutsideEverySharedFolderWaits) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> extra_folder;
  };
  const std::string parent = pc.core.t.dir.path().string();
  // Each path comes close to a match without lying below a share: "shared2/a.mkv", for one, begins
  // with the text of "shared" but is in another folder.
  const std::vector<Case> cases = {
      {"a sibling folder with a common prefix", folder + "2/a.mkv", std::nullopt},
      {"a name differing only in case", parent + "/SHARED/a.mkv", std::nullopt},
      {"the shared folder itself", folder, std::nullopt},
      {"a share row with an empty folder", parent + "/elsewhere/a.mkv", std::string()},
  };
  // Starts above k_share_id so that an added row can't clash with the fixture's.
  std::int64_t next_share = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An unnoted flag stays waiting, so the previous case's row would otherwise be taken up again
    // in this run.
    sql("DELETE FROM obs_flags");
    if (c.extra_folder) share(next_share++, *c.extra_folder);
    const std::int64_t id = flag(c.file);
    run();
    expect_nothing_noted(id);
  }
}

// On this PC the root holds every file (see share_for_file), so a share of "/" notes the flag
// below it, at the path from the root.
TEST_F(FlagsToNotes, AShareOfTheRootHoldsTheFlag) {
  // Removes the fixture's share, leaving the root as the only one that can hold the file.
  sql("DELETE FROM shares");
  share(7, "/");
  flag(folder + "/a.mkv");
  run();
  const auto stored = notes();
  ASSERT_EQ(stored.size(), 1u);
  // The root's own slash is not part of the relative path, hence the dropped first character.
  EXPECT_EQ(stored[0].note.path, folder.substr(1) + "/a.mkv");
  EXPECT_EQ(stored[0].note.doc_id, "share:" + *pc.core.setting("server_device_id") + ":7");
}

// Both uploads fail, and each flag keeps waiting without an entry or event. Once the service is
// back, a single run notes the two together, so there is one entry for both.
TEST_F(FlagsToNotes, AnUnreachableServiceCountsNothingAndALaterRunNotesTheFlags) {
  pc.core.t.set("server_url", "http://127.0.0.1:" + std::to_string(test::unused_port()));
  const std::int64_t first = flag(folder + "/a.mkv");
  const std::int64_t second = flag(folder + "/b.mkv");
  run();
  EXPECT_EQ(note_id(first), std::nullopt);
  EXPECT_EQ(note_id(second), std::nullopt);
  EXPECT_TRUE(flag_activity().empty());
  EXPECT_EQ(pc.core.count("obs-changed"), 0);

  // Put back before the notes are counted, since the count itself asks the service.
  pc.core.t.set("server_url", service.url());
  EXPECT_TRUE(notes().empty());
  run();
  EXPECT_EQ(notes().size(), 2u);
  EXPECT_TRUE(note_id(first));
  EXPECT_TRUE(note_id(second));
  EXPECT_EQ(flag_activity(), std::vector<std::string>{"2 flags added to the recording's notes"});
  EXPECT_EQ(pc.core.count("obs-changed"), 1);
}

// The trigger watches the note_id column alone, so the chosen id is still saved and the upload
// still happens. The second run stores under that same id, which replaces the note where a new id
// would have added one.
TEST_F(FlagsToNotes, ANoteIdLostAfterTheNoteWasStoredGivesOneNote) {
  // The note reaches the service, then recording its id on the flag fails.
  sql("CREATE TRIGGER lose_note_id BEFORE UPDATE OF note_id ON obs_flags BEGIN SELECT "
      "RAISE(ABORT, 'disk gone'); END");
  const std::int64_t id = flag(folder + "/a.mkv", 5000, "Laugh", "Green");
  run();
  EXPECT_EQ(note_id(id), std::nullopt);
  const auto chosen = chosen_id(id);
  ASSERT_TRUE(chosen);
  ASSERT_EQ(notes().size(), 1u);

  sql("DROP TRIGGER lose_note_id");
  run();
  const auto stored = notes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].note.id, *chosen);
  EXPECT_EQ(stored[0].note.text, "Laugh");
  EXPECT_EQ(note_id(id), chosen);
}

// With note_id empty, the chosen id is the only link from the flag to its stored note, and undo
// has to go by it.
TEST_F(FlagsToNotes, UndoRemovesANoteWhoseIdWasLost) {
  sql("CREATE TRIGGER lose_note_id BEFORE UPDATE OF note_id ON obs_flags BEGIN SELECT "
      "RAISE(ABORT, 'disk gone'); END");
  // Undo reaches back 15 minutes, so the flag is created now; the fixed time that flag() uses
  // would be too old.
  const std::int64_t now = base::unix_seconds(pc.core.t.state->services().clock);
  sql("INSERT INTO obs_flags (file, at_ms, created) VALUES (?1, 5000, ?2)", folder + "/a.mkv", now);
  run();
  ASSERT_EQ(notes().size(), 1u);

  auto undone = pc.wait(undo_flag(pc.core.app));
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(notes().empty());
  auto connection = pc.core.t.state->lock_database();
  EXPECT_EQ(connection->db.query_int("SELECT COUNT(*) FROM obs_flags").value(), 0);
}

// The failed run leaves a chosen id with no note behind it. Undo then asks for the removal of a
// note the service doesn't have, and must still succeed.
TEST_F(FlagsToNotes, UndoOfAFlagWhoseNoteWasNeverStoredGoesOn) {
  pc.core.t.set("server_url", "http://127.0.0.1:" + std::to_string(test::unused_port()));
  const std::int64_t now = base::unix_seconds(pc.core.t.state->services().clock);
  sql("INSERT INTO obs_flags (file, at_ms, created) VALUES (?1, 5000, ?2)", folder + "/a.mkv", now);
  run();
  pc.core.t.set("server_url", service.url());

  auto undone = pc.wait(undo_flag(pc.core.app));
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(notes().empty());
}

// Making the id is what fails here, so the run stops before anything is kept on the row or sent.
// With the device id restored, the same flag is noted.
TEST_F(FlagsToNotes, ARunThatCantMakeANoteIdStoresNothing) {
  const std::string device = *pc.core.setting("server_device_id");
  pc.core.t.set("server_device_id", "");
  const std::int64_t id = flag(folder + "/a.mkv");
  run();
  EXPECT_EQ(chosen_id(id), std::nullopt);
  expect_nothing_noted(id);

  pc.core.t.set("server_device_id", device);
  run();
  EXPECT_TRUE(note_id(id));
}

class FlagsToNotesSignedOut : public FlagsToNotes {
 protected:
  // Sets just the folder, leaving out the sign-in and the share, so the PC has no device id.
  void SetUp() override { folder = (pc.core.t.dir.path() / "shared").string(); }
};

TEST_F(FlagsToNotesSignedOut, FlagsWaitUntilSomeoneSignsIn) {
  ASSERT_EQ(pc.core.setting("server_device_id"), std::nullopt);
  const std::int64_t id = flag(folder + "/a.mkv");
  run();
  EXPECT_EQ(note_id(id), std::nullopt);
  // The run returns before it looks at any flag, so not even an id is chosen.
  EXPECT_EQ(chosen_id(id), std::nullopt);
  EXPECT_TRUE(flag_activity().empty());
  EXPECT_EQ(pc.core.count("obs-changed"), 0);

  sign_in_and_share();
  // A fatal failure in the helper ends only the helper, so the test has to stop itself.
  ASSERT_FALSE(HasFatalFailure());
  run();
  EXPECT_EQ(notes().size(), 1u);
  EXPECT_TRUE(note_id(id));
  EXPECT_EQ(flag_activity(), std::vector<std::string>{"1 flag added to the recording's notes"});
}

TEST_F(FlagsToNotes, TheTaskRunsEveryMinute) {
  runtime::testing::ManualTimers timers;
  start_flag_notes_task(pc.core.app, timers);
  // A single pending wait of the full period means the loop has reached its pause, with no run
  // under way. Time is moved only from this state, otherwise the advance could come before the
  // wait exists.
  auto waiting_a_minute = [&] {
    const auto waits = timers.pending();
    return waits.size() == 1 && waits.front() == k_flag_notes_period;
  };
  ASSERT_TRUE(test::wait_for(waiting_a_minute));
  const std::int64_t id = flag(folder + "/a.mkv");
  // One second short of the period, to show that the flag isn't noted early.
  timers.advance(k_flag_notes_period - std::chrono::seconds(1));
  EXPECT_EQ(note_id(id), std::nullopt);

  timers.advance(std::chrono::seconds(1));
  ASSERT_TRUE(test::wait_for(waiting_a_minute));  // the run is over and the next minute begun
  EXPECT_TRUE(note_id(id));
  EXPECT_EQ(notes().size(), 1u);

  // A second flag and period show that the loop goes on after its first run.
  const std::int64_t later = flag(folder + "/b.mkv");
  timers.advance(k_flag_notes_period);
  ASSERT_TRUE(test::wait_for(waiting_a_minute));
  EXPECT_TRUE(note_id(later));

  // The loop still waits on `timers`, a local of this test, so the runtime has to end before it is
  // destroyed.
  pc.core.runtime.shutdown();
}

}  // namespace
}  // namespace montaro::obs
