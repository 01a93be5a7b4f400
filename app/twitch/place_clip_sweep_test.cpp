/*
 * Runs place_clip against a test service and a real database, and checks what a sweep leaves in
 * three places: the notes of the workspace, the clip's own row and the activity list. The fixture
 * prepares a signed-in PC with a shared folder, a stream run and a recording; tests then store
 * clips, sweep, and read everything back. Later sweeps work from the state left by earlier ones,
 * so the order of steps within a test matters. The last test runs without the fixture, to cover a
 * PC that isn't signed in.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/obs/testing/workspace_notes.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/server/calls.hpp"
#include "app/twitch/place_clips.hpp"
#include "app/twitch/twitch_clips.hpp"
#include "tests/support/key_round.hpp"

namespace montaro::twitch {
namespace {

// Noon UTC on 1 May 2024, in milliseconds; the run lasts one hour.
constexpr std::int64_t k_stream_start = 1'714'564'800'000;
constexpr std::int64_t k_stream_end = k_stream_start + 3'600'000;
// Comes back as the last part of a note's doc_id, after the device id.
constexpr std::int64_t k_share_id = 4;

const std::string k_approximate =
    ". Approximate time: Twitch gives the exact place a few minutes after the clip is made";

// Ann's PC, signed in, sharing one folder of the workspace "Film", with one stream run and its
// recording in that folder.
class PlaceClipSweep : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    pc.sign_in(service, "ann@example.com");
    // A fatal assertion inside a called helper ends only that helper, so setup has to stop here
    // itself.
    if (HasFatalFailure()) return;
    auto made = server::post_workspace(pc.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    auto keyed = test::key_round(pc.core, keys::workspace_key_upkeep());
    ASSERT_TRUE(keyed) << keyed.error().full_text();
    folder = (pc.core.t.dir.path() / "shared").string();
    recording = folder + "/stream.mkv";
    // Needs the workspace id from above: the share ties the folder to the workspace that is to
    // receive the notes.
    sql("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (?1, ?2, 0, ?3)",
        k_share_id, folder, ws.value);
    // Run and recording cover the same hour, so a moment's distance from the start of the stream
    // is also its offset in the file.
    add_run(k_stream_start, k_stream_end);
    sql("INSERT INTO rec_files (file, wall_start, wall_end) VALUES (?1, ?2, ?3)", recording,
        k_stream_start, k_stream_end);
  }

  template <class... Values>
  void sql(std::string_view text, const Values&... values) {
    // The connection is a local, given up when the helper returns and so no longer held when a
    // sweep starts.
    auto connection = pc.core.t.state->lock_database();
    auto ran = connection->db.run(text, values...);
    ASSERT_TRUE(ran) << ran.error().full_text();
  }
  void add_run(std::int64_t start, std::int64_t end) {
    sql("INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (?1, ?2, 0)", start, end);
  }
  // A clip as the clip check stores it, made `after_start` ms into the run.
  void clip(const std::string& id, std::int64_t after_start,
            std::optional<std::int64_t> vod_offset = {}) {
    TwitchClip c;
    c.id = id;
    c.title = "Clip " + id;
    c.creator = "viewer";
    c.url = "https://clips.example/" + id;
    c.duration_ms = 30'000;
    c.created_ms = k_stream_start + after_start;
    c.vod_offset = vod_offset;
    auto connection = pc.core.t.state->lock_database();
    // Storing the same id again updates its row and keeps the note id already recorded. Tests use
    // this to let a clip's vod offset arrive later.
    ASSERT_TRUE(upsert_twitch_clip(*connection, c));
  }
  // Waits for the whole coroutine, so its effects can be read straight afterwards.
  void sweep() { pc.wait(place_clip(pc.core.app)); }

  std::vector<TwitchClip> clips() {
    auto connection = pc.core.t.state->lock_database();
    return load_twitch_clips(*connection).value();
  }
  TwitchClip clip_row(const std::string& id) {
    for (TwitchClip& c : clips()) {
      if (c.id == id) return c;
    }
    // Marks the test as failed but lets it run on with an empty clip, since a function that
    // returns a value can't use a fatal assertion.
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  // The workspace's notes as the service holds them now, each with its document id.
  std::vector<review::Note> notes() {
    std::vector<review::Note> found;
    for (auto& stored : obs::testing::workspace_notes(pc.client(), ws))
      found.push_back(stored.note);
    return found;
  }
  // Stores the note under its own id, so it replaces the version the service holds, as an edit by
  // the user would.
  void store_note(const review::Note& note) {
    auto put = documents::put_workspace_doc(pc.client(), ws, note.id, "library",
                                            review::note_to_json(note));
    ASSERT_TRUE(put) << put.error().full_text();
  }
  std::vector<std::string> clip_activity() {
    return obs::testing::activity_texts(*pc.core.t.state, "clip");
  }

  keys::test_pcs::Pc pc{service};
  server::WorkspaceId ws;
  std::string folder;
  std::string recording;
};

TEST_F(PlaceClipSweep, PlacesNewClipsAsNotesWithOneActivityEntryPerSweep) {
  // "a" and "c" have offsets, in seconds, and are placed exactly; "b" has none, so it lands at 200
  // 000 - 30 000 = 170 000.
  clip("a", 100'000, 60);
  clip("b", 200'000);
  clip("c", 300'000, 250);
  sweep();

  const auto placed = notes();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(clip_activity(),
            std::vector<std::string>{"3 Twitch clips added to the recording's notes"});
  EXPECT_EQ(pc.core.count("twitch-changed"), 1);

  const TwitchClip a = clip_row("a");
  ASSERT_TRUE(a.note_id);
  EXPECT_EQ(a.note_ws, ws.value);
  EXPECT_TRUE(a.note_exact);
  EXPECT_EQ(a.note_file, recording);
  EXPECT_EQ(a.note_at, 60'000);
  EXPECT_EQ(a.reason, std::nullopt);
  // Looks the note up by id, so the test doesn't depend on the order in which the service lists
  // them.
  const review::Note* note = nullptr;
  for (const auto& n : placed) note = n.id == *a.note_id ? &n : note;
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->doc_id,
            "share:" + *pc.core.setting("server_device_id") + ":" + std::to_string(k_share_id));
  EXPECT_EQ(note->project, std::nullopt);
  // The path is relative to the shared folder, while the clip's row keeps the full path in
  // note_file.
  EXPECT_EQ(note->path, "stream.mkv");
  EXPECT_EQ(note->name, "stream.mkv");
  EXPECT_EQ(note->blake3, "");
  EXPECT_EQ(note->author, "ann@example.com");
  EXPECT_EQ(note->at_ms, 60'000u);
  EXPECT_EQ(note->text, "Twitch clip \"Clip a\" by viewer (30 s)");
  EXPECT_EQ(note->color, "Purple");
  EXPECT_EQ(note->kind, "clip");
  EXPECT_FALSE(note->done);
  EXPECT_EQ(note->url, "https://clips.example/a");

  const TwitchClip b = clip_row("b");
  EXPECT_FALSE(b.note_exact);
  EXPECT_EQ(b.note_at, 170'000);

  clip("d", 400'000, 370);
  sweep();
  // Clips that already have a note must not get a second one.
  sweep();  // places nothing new
  EXPECT_EQ(notes().size(), 4u);
  EXPECT_EQ(clip_activity(),
            (std::vector<std::string>{"3 Twitch clips added to the recording's notes",
                                      "1 Twitch clip added to the recording's notes"}));
  // Two more sweeps take the count from 1 to 3: the event is sent even by a sweep that places
  // nothing, while the activity list gets no entry for it.
  EXPECT_EQ(pc.core.count("twitch-changed"), 3);
}

TEST_F(PlaceClipSweep, AnApproximateNoteMovesToItsExactPlaceKeepingItsIdAndFields) {
  clip("a", 200'000);
  sweep();
  auto first = notes();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].at_ms, 170'000u);
  EXPECT_TRUE(first[0].text.ends_with(k_approximate));
  // The user ticks it off and recolours it meanwhile.
  review::Note edited = first[0];
  // These edits are what the move must not overwrite.
  edited.done = true;
  edited.done_by = "ann@example.com";
  edited.color = "Red";
  store_note(edited);

  // The offset arrives: the place changes from 170 000, reckoned from the clip's length, to the
  // exact 95 000.
  clip("a", 200'000, 95);
  sweep();
  auto moved = notes();
  ASSERT_EQ(moved.size(), 1u);
  review::Note expected = edited;
  // Only the time and the text may differ from the edited note; comparing whole notes catches a
  // change to any other field.
  expected.at_ms = 95'000;
  expected.text = "Twitch clip \"Clip a\" by viewer (30 s)";
  EXPECT_EQ(moved[0], expected);
  const TwitchClip row = clip_row("a");
  EXPECT_EQ(row.note_id, first[0].id);
  EXPECT_TRUE(row.note_exact);
  EXPECT_EQ(row.note_at, 95'000);
  // Moves aren't counted.
  EXPECT_EQ(clip_activity(),
            std::vector<std::string>{"1 Twitch clip added to the recording's notes"});
}

// The offset that arrives later would normally move the note. With the note gone, the row still
// becomes exact at 95 000 and keeps the old note id, but nothing is created again.
TEST_F(PlaceClipSweep, ANoteTheUserDeletedStaysDeleted) {
  clip("a", 200'000);
  sweep();
  auto first = notes();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(documents::delete_workspace_doc(pc.client(), ws, first[0].id));

  clip("a", 200'000, 95);
  sweep();
  EXPECT_TRUE(notes().empty());
  const TwitchClip row = clip_row("a");
  EXPECT_EQ(row.note_id, first[0].id);
  EXPECT_TRUE(row.note_exact);
  EXPECT_EQ(row.note_at, 95'000);
  EXPECT_EQ(row.reason, std::nullopt);
}

TEST_F(PlaceClipSweep, ClipsThatCantBePlacedKeepTheirReasons) {
  // A second run an hour after the first ends, with a recording of its own that lies outside the
  // shared folder.
  const std::int64_t later = k_stream_end + 3'600'000;
  add_run(later, later + 600'000);
  sql("INSERT INTO rec_files (file, wall_start, wall_end) VALUES (?1, ?2, ?3)",
      "/elsewhere/late night.mkv", later, later + 600'000);
  // Ten minutes after the first run ends and fifty before the second begins, so neither accepts
  // it.
  clip("outside", 3'600'000 + 600'000);                    // between the runs
  clip("unshared", later - k_stream_start + 100'000, 50);  // on the recording outside the share
  sweep();

  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(clip_row("outside").reason, std::string(k_no_stream_reason));
  // Run and recording are both found here, so the reason names the file instead of saying that
  // there is no stream or recording.
  EXPECT_EQ(clip_row("unshared").reason,
            std::string("late night.mkv isn't in a folder you share yet."));
  EXPECT_EQ(clip_row("unshared").note_id, std::nullopt);
  EXPECT_TRUE(clip_activity().empty());
  EXPECT_EQ(pc.core.count("twitch-changed"), 1);
}

// Covers a sweep that is cut off between its two writes, the note on the service and the note id
// in the local row.
TEST_F(PlaceClipSweep, APlacementLostAfterTheNoteWasStoredGivesOneNote) {
  // The note reaches the service, then recording its placement fails.
  sql("CREATE TRIGGER lose_placement BEFORE UPDATE OF note_id ON twitch_clips BEGIN SELECT "
      "RAISE(ABORT, 'disk gone'); END");
  clip("a", 100'000, 60);
  sweep();
  const TwitchClip lost = clip_row("a");
  EXPECT_EQ(lost.note_id, std::nullopt);
  // The id was saved apart from note_id, which is what lets the next sweep store the same note
  // again instead of a new one.
  ASSERT_TRUE(lost.chosen_note_id);
  ASSERT_EQ(notes().size(), 1u);
  // The activity entry waits until the placement is recorded, so the clip is counted once, by the
  // sweep that succeeds.
  EXPECT_TRUE(clip_activity().empty());

  sql("DROP TRIGGER lose_placement");
  sweep();
  const auto placed = notes();
  ASSERT_EQ(placed.size(), 1u);
  // The same id, so the second attempt landed on the note that was already there.
  EXPECT_EQ(placed[0].id, *lost.chosen_note_id);
  EXPECT_EQ(clip_row("a").note_id, lost.chosen_note_id);
  EXPECT_EQ(clip_activity(),
            std::vector<std::string>{"1 Twitch clip added to the recording's notes"});
}

TEST(PlaceClipSignedOut, DoesNothingWithoutADeviceId) {
  test::CommandCore core{"dev"};
  {
    // The braces give up the connection before the sweep runs.
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO twitch_clips (id, title, creator, url, duration_ms, created_ms) VALUES "
        "('a', 't', 'c', 'u', 1000, 5)"));
  }
  runtime::wait_for_coroutine(core.runtime, place_clip(core.app));
  // With no stream runs, a sweep that went ahead would have written a reason to this row; an empty
  // reason shows that it stopped before looking at the clips.
  EXPECT_EQ(core.t.text("SELECT COALESCE(reason, 'none') FROM twitch_clips"), "none");
  EXPECT_EQ(core.count("twitch-changed"), 0);
}

}  // namespace
}  // namespace montaro::twitch
