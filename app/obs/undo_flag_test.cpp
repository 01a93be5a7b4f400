// Taking back the newest flag of the last 15 minutes.

#include <gtest/gtest.h>

#include "app/obs/flags.hpp"
#include "app/obs/testing/flag_fixture.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::obs {
namespace {

using testing::FlagFixture;

// Compared as the whole error text, both when the only flag is too old and when the newer ones are
// used up.
constexpr std::string_view k_nothing = "Nothing to undo: no flag in the last 15 minutes.";

// Writes the row straight into the table, past add_flag, so no counter, activity line or change
// event comes with it. Tests can then expect those to start from nothing. at_ms is the place in
// the recording in milliseconds, while created is the saving time in unix seconds.
void put_flag(FlagFixture& f, std::optional<std::string> file, std::int64_t at_ms,
              std::int64_t created, std::optional<std::string> label,
              std::optional<std::string> note_id, std::optional<std::int64_t> stream_start) {
  auto connection = f.state->lock_database();
  ASSERT_TRUE(connection->db.run(
      "INSERT INTO obs_flags (file, at_ms, created, label, color, note_id, stream_start) "
      "VALUES (?1, ?2, ?3, ?4, 'Red', ?5, ?6)",
      file, at_ms, created, label, note_id, stream_start));
}

// Pins both sides of the limit: a flag 900 seconds old is still undone, one 901 seconds old is
// not. Each case has its own fixture, so nothing carries over between them.
TEST(UndoFlag, TheWindowIsNineHundredSecondsOfSavingTime) {
  struct Case {
    int seconds_later;
    bool undone;
  };
  for (const Case c : {Case{0, true}, Case{900, true}, Case{901, false}}) {
    SCOPED_TRACE(c.seconds_later);
    FlagFixture f;
    // The moment lies far back in the recording; only when it was saved counts.
    ASSERT_TRUE(f.run(add_flag(f.app, "Flag", "Red", Moment{"/v/a.mkv", 1'000, std::nullopt})));
    f.clock.advance(std::chrono::seconds(c.seconds_later));
    auto undone = f.run(undo_flag(f.app));
    if (c.undone) {
      ASSERT_TRUE(undone) << undone.error();
      // The 1'000 ms position reads as 0:01. Adding names the file as well, undoing does not, and
      // the same sentence must turn up in the result, the link's last_flag and the activity.
      EXPECT_EQ(*undone, "Removed the last flag: Flag at 0:01");
      EXPECT_TRUE(f.flags().empty());
      EXPECT_EQ(f.link().last_flag, "Removed the last flag: Flag at 0:01");
      EXPECT_EQ(f.flag_activity(),
                (std::vector<std::string>{"Flag at 0:01 in a.mkv",
                                          "Removed the last flag: Flag at 0:01"}));
      // One change comes from adding the flag and one from undoing it; the failed undo below
      // leaves only the first.
      EXPECT_EQ(f.obs_changed(), 2);
    } else {
      ASSERT_FALSE(undone);
      EXPECT_EQ(undone.error(), k_nothing);
      EXPECT_EQ(f.flags().size(), 1u);
      EXPECT_EQ(f.link().last_flag, "Flag at 0:01 in a.mkv");
      EXPECT_EQ(f.flag_activity().size(), 1u);
      EXPECT_EQ(f.obs_changed(), 1);
    }
  }
}

TEST(UndoFlag, TheHigherIdGoesFirstThenTheNext) {
  // The rows get rising ids in the order they are put in. The fourth goes first although it was
  // saved a second before First and Second, so the id decides and not the saving time. The third,
  // 901 seconds old, is passed over without ending the search.
  FlagFixture f;
  const std::int64_t now = base::unix_seconds(f.clock);
  put_flag(f, "/v/a.mkv", 1'000, now, "First", std::nullopt, std::nullopt);
  put_flag(f, "/v/a.mkv", 2'000, now, "Second", std::nullopt, std::nullopt);
  // Rows from before labels existed read as the default label.
  put_flag(f, "/v/a.mkv", 3'000, now - 901, std::nullopt, std::nullopt, std::nullopt);
  put_flag(f, "/v/a.mkv", 4'000, now - 1, std::nullopt, std::nullopt, std::nullopt);
  const std::vector<std::string> expected = {
      "Removed the last flag: Flagged while recording at 0:04",
      "Removed the last flag: Second at 0:02",
      "Removed the last flag: First at 0:01",
  };
  for (const std::string& sentence : expected) {
    auto undone = f.run(undo_flag(f.app));
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, sentence);
  }
  auto none = f.run(undo_flag(f.app));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), k_nothing);
  ASSERT_EQ(f.flags().size(), 1u);
  // The position tells which row is left: the expired one, still stored after three undos.
  EXPECT_EQ(f.flags()[0].at_ms, 3'000);
}

TEST(UndoFlag, CountersGoDownByTheFlagsKindAndStopAtZero) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::optional<std::int64_t> stream_start;
    bool recording;
    std::uint32_t recording_before, stream_before;
    std::uint32_t recording_after, stream_after;
  };
  // The file decides the kind: without one the stream counter drops, with one it is the recording
  // counter, even when stream_start is set. The recording counter moves only while recording, so
  // the vod.mp4 row takes 3 and 3 to 2 and 3 during a recording and leaves 3 and 3 otherwise.
  const Case cases[] = {
      {"stream flag", std::nullopt, 1'000, false, 3, 3, 3, 2},
      {"stream flag while recording", std::nullopt, 1'000, true, 3, 3, 3, 2},
      {"stream flag with its video, recording", "/v/vod.mp4", 1'000, true, 3, 3, 2, 3},
      {"stream flag with its video, not recording", "/v/vod.mp4", 1'000, false, 3, 3, 3, 3},
      {"recording flag while recording", "/v/a.mkv", std::nullopt, true, 3, 3, 2, 3},
      {"recording flag after the recording stopped", "/v/a.mkv", std::nullopt, false, 3, 3, 3, 3},
      {"counter at 0", "/v/a.mkv", std::nullopt, true, 0, 0, 0, 0},
      {"stream counter at 0", std::nullopt, 1'000, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    put_flag(f, c.file, 0, base::unix_seconds(f.clock), "Flag", std::nullopt, c.stream_start);
    // Set after the row is in, since put_flag leaves the counters alone. They are compared as
    // unsigned numbers, so taking one from 0 would show up as a huge value in the last two cases.
    update_obs_state(*f.state, [&](ObsState& s) {
      s.recording = c.recording;
      s.flags_this_recording = c.recording_before;
      s.flags_this_stream = c.stream_before;
    });
    ASSERT_TRUE(f.run(undo_flag(f.app)));
    EXPECT_EQ(f.link().flags_this_recording, c.recording_after);
    EXPECT_EQ(f.link().flags_this_stream, c.stream_after);
  }
}

TEST(UndoFlag, ANoteWhoseFolderIsntSharedKeepsTheRowAndTheNote) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
  };
  // The last path starts with the same characters as the shared /v/other but lies in a different
  // folder, so a plain prefix comparison would wrongly match it to workspace 7.
  const Case cases[] = {{"folder no longer shared", "/v/gone/a.mkv"},
                        {"no file", std::nullopt},
                        {"shared folder without a workspace", "/v/local/a.mkv"},
                        {"a folder that only starts alike", "/v/others/a.mkv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    test::HttpFixture service;
    f.setting("server_url", service.url());
    f.setting("session_token", "tok");
    f.share(1, "/v/local", std::nullopt);
    f.share(2, "/v/other", 7);
    put_flag(f, c.file, 0, base::unix_seconds(f.clock), "Flag", "note:1-2-3", std::nullopt);
    auto undone = f.run(undo_flag(f.app));
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error(),
              "Can't undo: the recording's folder isn't shared any more. Delete the note in "
              "Montaro instead.");
    // The refusal has to come before any request, so the note and the row both stay.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(f.flags().size(), 1u);
    EXPECT_TRUE(f.flag_activity().empty());
    EXPECT_EQ(f.obs_changed(), 0);
  }
}

TEST(UndoFlag, TheNoteGoesFromTheWorkspaceBeforeTheRow) {
  FlagFixture f;
  test::HttpFixture service;
  f.setting("server_url", service.url());
  f.setting("session_token", "tok");
  // Both shared folders contain the file. The inner one, /v/obs, must win, which is why the
  // request below names workspace 9 and not 7.
  f.share(1, "/v", 7);
  f.share(2, "/v/obs", 9);
  // 61'250 ms is one minute and 1.25 seconds, shown as 1:01.2; whole seconds, as in the other
  // tests, show no decimal.
  put_flag(f, "/v/obs/a.mkv", 61'250, base::unix_seconds(f.clock), std::nullopt, "note:1-2-3",
           std::nullopt);
  service.push(test::ScriptedReply::with(200, "{}"));
  auto undone = f.run(undo_flag(f.app));
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, "Removed the last flag: Flagged while recording at 1:01.2");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/v1/workspaces/9/docs/note:1-2-3");
  EXPECT_TRUE(f.flags().empty());
}

TEST(UndoFlag, ANoteThatCantBeDeletedKeepsTheRow) {
  struct Case {
    const char* what;
    int status;
    bool signed_out;
  };
  // Both replies leave the row, so the flag can still be undone later. Only the signed_out one
  // also drops the stored token and announces account-changed.
  const Case cases[] = {{"service failure", 500, false}, {"signed out", 401, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlagFixture f;
    test::HttpFixture service;
    f.setting("server_url", service.url());
    f.setting("session_token", "tok");
    f.share(1, "/v", 7);
    put_flag(f, "/v/a.mkv", 0, base::unix_seconds(f.clock), "Flag", "note:1-2-3", std::nullopt);
    service.push(test::ScriptedReply::with(
        c.status,
        c.signed_out ? R"({"code":"signed_out","message":"gone"})" : R"({"error":"no"})"));
    auto undone = f.run(undo_flag(f.app));
    ASSERT_FALSE(undone);
    // rfind from position 0 tests for the prefix alone; the next check demands that some reason
    // follows it.
    EXPECT_EQ(undone.error().rfind("Can't undo: ", 0), 0u) << undone.error();
    EXPECT_GT(undone.error().size(), std::string_view("Can't undo: ").size());
    EXPECT_EQ(f.flags().size(), 1u);
    EXPECT_EQ(core::get_setting(*f.state, "session_token").has_value(), !c.signed_out);
    EXPECT_EQ(f.events->saw("account-changed"), c.signed_out);
    EXPECT_TRUE(f.flag_activity().empty());
  }
}

}  // namespace
}  // namespace montaro::obs
