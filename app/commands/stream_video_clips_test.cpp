// Twitch clips of a stream that had no recording wait until the stream's downloaded video is
// chosen, then go on it as notes: the command, a signed-in PC and the stand-in service.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "app/twitch/place_clips.hpp"
#include "app/twitch/twitch_clips.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/key_round.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Takes one Twitch clip through both stages of its placing: first with no recording to go on,
// where it must keep a reason, then after set_stream_video names a file, where it must become a
// note. The rows in shares, stream_runs and twitch_clips carry the state from step to step. The
// clip is placed once before the command runs, so the later checks also show that the reason is
// cleared.
constexpr std::int64_t k_stream_start = 1700000000000;
constexpr std::int64_t k_stream_end = 1700003600000;

class StreamVideoClips : public keys::test_pcs::StandInTest {};

TEST_F(StreamVideoClips, ClipsWaitingForARecordingGoOnTheChosenVideo) {
  keys::test_pcs::Pc pc{service};
  pc.sign_in(service, "ann@example.com");
  ASSERT_FALSE(HasFatalFailure());
  auto made = server::post_workspace(pc.client(), "Film");
  ASSERT_TRUE(made) << made.error().full_text();
  ASSERT_TRUE(test::key_round(pc.core, keys::workspace_key_upkeep()));
  test::TempDir files;
  const fs::path downloads = files / "Downloads";
  const std::string video = (downloads / "stream.mp4").string();
  fs::create_directories(downloads);
  test::write_file(video, "video");
  {
    // The inner scope gives the database lock back before place_clip and the command below work on
    // the same state.
    auto connection = pc.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (1, ?1, 0, ?2)",
        downloads.string(), made->id.value));
    // A finished run of one hour (3,600,000 ms), with no recording put beside it, which is what
    // leaves the clip waiting.
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (?1, ?2, 0)", k_stream_start,
        k_stream_end));
    twitch::TwitchClip clip;
    clip.id = "c1";
    clip.title = "Big play";
    clip.creator = "viewer";
    clip.url = "https://clips.example/c1";
    clip.duration_ms = 20'000;
    clip.created_ms = k_stream_start + 100'000;
    // The offset counts in seconds: the note is expected at 70 * 1000 = 70000 ms, not at the 100 s
    // that created_ms lies after the stream's start.
    clip.vod_offset = 70;
    ASSERT_TRUE(twitch::upsert_twitch_clip(*connection, clip));
  }
  pc.wait(twitch::place_clip(pc.core.app));
  EXPECT_EQ(pc.core.t.text("SELECT reason FROM twitch_clips"), twitch::k_no_recording_reason);

  auto chosen = pc.core.call("set_stream_video", "{\"start\":" + std::to_string(k_stream_start) +
                                                     ",\"file\":" + test::jq(video) + "}");
  ASSERT_TRUE(chosen.ok) << chosen.json;
  EXPECT_EQ(chosen.json,
            test::jq("0 flags going on stream.mp4, and any Twitch clips from that stream."));
  // In SQL a NULL joined with || makes the whole text NULL, so a missing file, time or exact mark
  // fails here too; only reason may be NULL.
  EXPECT_EQ(pc.core.t.text("SELECT note_file || ' ' || note_at || ' ' || note_exact || ' ' || "
                           "COALESCE(reason, 'no reason') FROM twitch_clips"),
            video + " 70000 1 no reason");
  auto docs = documents::fresh_workspace_docs(pc.client(), made->id);
  ASSERT_TRUE(docs) << docs.error().full_text();
  std::vector<std::string> notes;
  for (const auto& doc : *docs) {
    if (doc.id.starts_with("note:")) notes.push_back(doc.id);
  }
  // Comparing whole lists also catches a second note for the same clip.
  EXPECT_EQ(notes, std::vector<std::string>{pc.core.t.text("SELECT note_id FROM twitch_clips")});
}

}  // namespace
}  // namespace montaro::commands
