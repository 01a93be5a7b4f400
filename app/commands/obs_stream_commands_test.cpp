// Choosing a finished stream's downloaded video and listing the recent streams, as the settings
// page calls them, over a real database and real files.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "base/clock.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using test::jq;

// Runs well in the past: no live check can depend on how long the test takes.
constexpr std::int64_t k_start = 1700000000000;
// 3,600,000 ms after the start: the run lasts exactly one hour.
constexpr std::int64_t k_end = 1700003600000;

// Each test starts with one closed run from k_start to k_end and two real files in Downloads, a
// folder that isn't shared yet. Tests add flags and shares straight in the database, call the
// command through choose(), then read the tables back through text().
class ObsStreamCommands : public ::testing::Test {
 protected:
  // The files have to exist on disk, since a path with no file behind it is refused. The run
  // starts closed (open = 0) and without a video.
  void SetUp() override {
    video = (files / "Downloads" / "stream.mp4").string();
    other = (files / "Downloads" / "other.mkv").string();
    fs::create_directories(files / "Downloads");
    test::write_file(video, "video");
    test::write_file(other, "other");
    exec("INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (" + std::to_string(k_start) +
         ", " + std::to_string(k_end) + ", 0)");
  }
  // A failed assert here leaves this helper, not the test that called it. The database lock ends
  // on return, so it isn't held while a command runs.
  void exec(const std::string& sql) {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(sql)) << sql;
  }
  std::string text(const std::string& sql) { return core.t.text(sql); }
  // A flag of the run, waiting for its video.
  void flag(std::int64_t at_ms, const char* note_id = nullptr,
            const std::string& file = std::string()) {
    // Without a file or note id the column is NULL, which is what makes the flag a waiting one.
    // The flag belongs to the fixture's run because stream_start equals that run's wall_start.
    exec("INSERT INTO obs_flags (file, at_ms, created, stream_start, note_id) VALUES (" +
         (file.empty() ? std::string("NULL") : "'" + file + "'") + ", " + std::to_string(at_ms) +
         ", 1, " + std::to_string(k_start) + ", " +
         (note_id ? "'" + std::string(note_id) + "'" : std::string("NULL")) + ")");
  }
  // Without a file the field is left out of the JSON altogether, and the command then opens the
  // file dialog.
  test::Answer choose(const std::optional<std::string>& file, std::int64_t start = k_start) {
    return core.call("set_stream_video", "{\"start\":" + std::to_string(start) +
                                             (file ? ",\"file\":" + jq(*file) : "") + "}");
  }
  // The answer while the video's folder isn't shared. The caller passes the count with its noun,
  // as in "1 flag" or "2 flags".
  static std::string not_shared(const std::string& name, const std::string& flags) {
    return jq("Chosen. " + name +
              " isn't in a folder you share yet: share its folder in a project and the " + flags +
              " will be added.");
  }

  test::CommandCore core{std::nullopt};
  test::TempDir files;
  std::string video;
  std::string other;
};

TEST_F(ObsStreamCommands, AChosenVideoSpansTheRunAndTakesItsWaitingFlags) {
  // The first flag waits for a video. The second already has a note and a file, so it is neither
  // moved nor counted, and the answer says "1 flag".
  flag(1500);
  flag(2500, "made-note", "/old/kept.mkv");
  test::Answer chosen = choose(video);
  ASSERT_TRUE(chosen.ok) << chosen.json;
  EXPECT_EQ(chosen.json, not_shared("stream.mp4", "1 flag"));
  // The video's row takes the run's start and end, not the file's own times, and is marked vod =
  // 1.
  EXPECT_EQ(
      text("SELECT wall_start || ' ' || wall_end || ' ' || vod FROM rec_files WHERE file = '" +
           video + "'"),
      std::to_string(k_start) + " " + std::to_string(k_end) + " 1");
  EXPECT_EQ(text("SELECT video FROM stream_runs"), video);
  // The offset from the stream start is already the offset into the video.
  EXPECT_EQ(text("SELECT file || ' ' || at_ms FROM obs_flags WHERE note_id IS NULL"),
            video + " 1500");
  EXPECT_EQ(text("SELECT file FROM obs_flags WHERE note_id IS NOT NULL"), "/old/kept.mkv");
  // One successful choice sends one event, however many rows it changed.
  EXPECT_EQ(core.count("obs-changed"), 1);
}

TEST_F(ObsStreamCommands, TheAnswerCountsTheMovedFlagsAndSaysWhetherTheVideoIsShared) {
  struct Case {
    int flags;
    bool shared;
    std::string answer;
  };
  const Case cases[] = {
      {0, false, not_shared("stream.mp4", "0 flags")},
      {1, false, not_shared("stream.mp4", "1 flag")},
      {2, false, not_shared("stream.mp4", "2 flags")},
      {2, true, jq("2 flags going on stream.mp4, and any Twitch clips from that stream.")},
      {1, true, jq("1 flag going on stream.mp4, and any Twitch clips from that stream.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Flags and shares are cleared for each case, but the run keeps its video. From the second
    // case on, the same video is chosen again and the flags added since then still have to be
    // counted.
    exec("DELETE FROM obs_flags");
    exec("DELETE FROM shares");
    for (int i = 0; i < c.flags; ++i) flag(1000 * i);
    if (c.shared) {
      // Sharing the folder that holds the video changes the wording: the flags are then said to be
      // going on it.
      exec("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (1, '" +
           (files / "Downloads").string() + "', 0, 7)");
    }
    test::Answer chosen = choose(video);
    ASSERT_TRUE(chosen.ok) << chosen.json;
    EXPECT_EQ(chosen.json, c.answer);
  }
}

TEST_F(ObsStreamCommands, AnotherVideoReplacesThePreviousVodRowButNotARecording) {
  flag(10);
  // Leaves a vod = 1 row for stream.mp4, the one that the next choice has to replace.
  ASSERT_TRUE(choose(video).ok);
  // A recording at the new path becomes the run's video row.
  exec("INSERT INTO rec_files (file, wall_start, wall_end, vod) VALUES ('" + other + "', 5, 6, 0)");
  // The recording's row at this path is taken over: its wall_start goes from 5 to the run's start
  // and its vod from 0 to 1.
  test::Answer replaced = choose(other);
  ASSERT_TRUE(replaced.ok) << replaced.json;
  EXPECT_EQ(replaced.json, not_shared("other.mkv", "1 flag"));
  // Joining the count to '' makes SQLite answer it as text, to be compared with a string.
  EXPECT_EQ(text("SELECT '' || COUNT(*) FROM rec_files WHERE file = '" + video + "'"), "0");
  EXPECT_EQ(text("SELECT wall_start || ' ' || vod FROM rec_files WHERE file = '" + other + "'"),
            std::to_string(k_start) + " 1");
  // The flag follows the run from the old video to the new one and keeps its offset of 10 ms.
  EXPECT_EQ(text("SELECT file || ' ' || at_ms FROM obs_flags"), other + " 10");

  // A recording at the previous video's path is never deleted.
  exec("INSERT INTO rec_files (file, wall_start, wall_end, vod) VALUES ('" + video + "', 1, 2, 0)");
  // Points the run back at stream.mp4 by hand, whose row is now a recording with vod = 0. The next
  // choice replaces that path, and the row must come through unchanged as "1 0".
  exec("UPDATE stream_runs SET video = '" + video + "'");
  ASSERT_TRUE(choose(other).ok);
  EXPECT_EQ(text("SELECT wall_start || ' ' || vod FROM rec_files WHERE file = '" + video + "'"),
            "1 0");
  // The same choice again deletes nothing and keeps the run's span.
  ASSERT_TRUE(choose(other).ok);
  // Previous and new path are equal here, so deleting the previous video's row would delete the
  // one just chosen.
  EXPECT_EQ(text("SELECT wall_end || ' ' || vod FROM rec_files WHERE file = '" + other + "'"),
            std::to_string(k_end) + " 1");
}

// Choosing a different video normally removes the previous vod row. When the two paths differ in
// nothing but letter case, the earlier row stays, so two are expected, while the run points at the
// newer path.
TEST_F(ObsStreamCommands, TheSamePathInOtherLetterCaseKeepsTheEarlierRow) {
  const std::string upper = (files / "Downloads" / "STREAM.mp4").string();
  test::write_file(upper, "video");
  ASSERT_TRUE(choose(video).ok);
  ASSERT_TRUE(choose(upper).ok);
  EXPECT_EQ(text("SELECT '' || COUNT(*) FROM rec_files WHERE vod = 1"), "2");
  EXPECT_EQ(text("SELECT video FROM stream_runs"), upper);
}

TEST_F(ObsStreamCommands, RefusalsChangeNothing) {
  flag(1);
  // Two links, one to a real file and one to nothing: the first is accepted below and the second
  // is among the refusals.
  fs::create_symlink(video, files / "link.mp4");
  fs::create_symlink(files / "gone.mp4", files / "dangling.mp4");
  ASSERT_TRUE(choose((files / "link.mp4").string()).ok);  // links are followed
  // Takes back what the accepted link wrote, so the zero counts at the end speak for the refusals
  // alone. The event it sent can't be taken back, which is why one is expected there.
  exec("DELETE FROM rec_files");
  exec("UPDATE stream_runs SET video = NULL");
  exec("UPDATE obs_flags SET file = NULL");
  const std::string missing = jq("That file isn't there.");
  const std::string unknown = jq("That stream isn't known on this PC.");
  const std::int64_t now = base::unix_ms(base::system_clock());
  struct Case {
    std::string file;
    std::int64_t start;
    std::string answer;
  };
  // A folder, a dangling link and a relative path get the same sentence as a missing file. So do
  // the paths through .. and ., although both lead to the existing stream.mp4. A start 1 ms off
  // finds no run, since the start has to match exactly.
  const Case cases[] = {
      {(files / "nothing.mp4").string(), k_start, missing},
      {(files / "Downloads").string(), k_start, missing},
      {(files / "dangling.mp4").string(), k_start, missing},
      {"Downloads/stream.mp4", k_start, missing},
      {(files / "Downloads" / ".." / "Downloads" / "stream.mp4").string(), k_start, missing},
      {(files / "Downloads" / "." / "stream.mp4").string(), k_start, missing},
      {video, k_start + 1, unknown},
      {video, now - 1000,
       jq("This stream is still live. Choose its video once it has ended and "
          "you've downloaded it.")},
  };
  // A run last seen a second ago, open, with a flag: live.
  exec("INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (" +
       std::to_string(now - 1000) + ", " + std::to_string(now) + ", 1)");
  exec("INSERT INTO obs_flags (at_ms, created, stream_start) VALUES (0, 1, " +
       std::to_string(now - 1000) + ")");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::Answer refused = choose(c.file, c.start);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, c.answer);
  }
  EXPECT_EQ(text("SELECT '' || COUNT(*) FROM rec_files"), "0");
  EXPECT_EQ(text("SELECT '' || COUNT(*) FROM stream_runs WHERE video IS NOT NULL"), "0");
  EXPECT_EQ(text("SELECT '' || COUNT(*) FROM obs_flags WHERE file IS NOT NULL"), "0");
  EXPECT_EQ(core.count("obs-changed"), 1);  // only the first choice's
}

TEST_F(ObsStreamCommands, WithoutAFileTheDialogAsksForAVideo) {
  flag(1);
  // The choice has two levels: set but empty means the user closed the dialog, set with a path
  // means a file was picked, and reset means the dialog itself fails.
  core.shell.open_choice = std::optional<std::string>();
  test::Answer dismissed = choose(std::nullopt);
  ASSERT_TRUE(dismissed.ok) << dismissed.json;
  // Closing the dialog is a success that answers null, not an error, and changes nothing.
  EXPECT_EQ(dismissed.json, "null");
  EXPECT_EQ(text("SELECT '' || COUNT(*) FROM rec_files"), "0");
  EXPECT_EQ(core.count("obs-changed"), 0);

  // A file chosen in the dialog meets the same checks.
  core.shell.open_choice = std::optional<std::string>((files / "nothing.mp4").string());
  EXPECT_EQ(choose(std::nullopt).json, jq("That file isn't there."));
  core.shell.open_choice = std::optional<std::string>(video);
  EXPECT_EQ(choose(std::nullopt).json, not_shared("stream.mp4", "1 flag"));
  core.shell.open_choice.reset();
  test::Answer failed = choose(std::nullopt);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, jq("no open-file dialog"));

  // Each of the four calls opened a dialog, including the one that was dismissed and the one that
  // failed.
  ASSERT_EQ(core.shell.open_dialogs.size(), 4u);
  for (const auto& [owner, dialog] : core.shell.open_dialogs) {
    EXPECT_EQ(owner, "main");
    EXPECT_EQ(dialog.filter_name, "Video");
    EXPECT_EQ(dialog.extensions(),
              (std::vector<std::string>{"mp4", "mkv", "mov", "flv", "ts", "m4v", "webm"}));
  }
}

TEST_F(ObsStreamCommands, TheStreamListSaysWhichRunsAreLiveAndWhetherTheirVideoIsShared) {
  const std::int64_t now = base::unix_ms(base::system_clock());
  // Gives the old run a video inside the folder shared just below, so its videoShared is true.
  exec("UPDATE stream_runs SET video = '" + video + "'");
  exec("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (1, '" +
       (files / "Downloads").string() + "', 0, 7)");
  // Open and seen a second ago; open but last seen long ago; neither has a video.
  exec("INSERT INTO stream_runs (wall_start, wall_end, open, video) VALUES (" +
       std::to_string(now - 5000) + ", " + std::to_string(now - 1000) +
       ", 1, '/elsewhere/v.mp4'), (" + std::to_string(k_end + 10) + ", " +
       std::to_string(k_end + 20) + ", 1, NULL)");
  // Both flags belong to the old run, but the second has a note: flags is 2 and flagsWaiting is 1.
  flag(1);
  flag(2, "noted");
  exec("INSERT INTO obs_flags (at_ms, created, stream_start) VALUES (0, 1, " +
       std::to_string(now - 5000) + "), (0, 1, " + std::to_string(k_end + 10) + ")");
  test::Answer listed = core.call("obs_streams");
  ASSERT_TRUE(listed.ok) << listed.json;
  // The latest start comes first. The second run is open but was last seen long ago, so it isn't
  // live. The first run's video lies outside the shared folder and the second has none, so both
  // say false.
  EXPECT_EQ(listed.json,
            "[{\"startMs\":" + std::to_string(now - 5000) +
                ",\"endMs\":" + std::to_string(now - 1000) +
                ",\"live\":true,\"flags\":1,\"flagsWaiting\":1,\"video\":\"/elsewhere/v.mp4\","
                "\"videoShared\":false},"
                "{\"startMs\":" +
                std::to_string(k_end + 10) + ",\"endMs\":" + std::to_string(k_end + 20) +
                ",\"live\":false,\"flags\":1,\"flagsWaiting\":1,\"video\":null,"
                "\"videoShared\":false},"
                "{\"startMs\":" +
                std::to_string(k_start) + ",\"endMs\":" + std::to_string(k_end) +
                ",\"live\":false,\"flags\":2,\"flagsWaiting\":1,\"video\":" + jq(video) +
                ",\"videoShared\":true}]");
}

}  // namespace
}  // namespace montaro::commands
