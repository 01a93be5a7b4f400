// The OBS link in the running program, against the stand-in OBS program: the link switched on
// with a password, a recording started, split and stopped, a stream with a flag and its
// downloaded video chosen through the scripted open dialog, the flag buttons saved, and a flag
// placed and undone while recording. Rows are read from the program's own database file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/obs/flags.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/obs_program_test.hpp"
#include "tests/support/program_database.hpp"
#include "tests/support/reply_json.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::jq;
using test::json_of;
using test::wall_ms;

constexpr const char* k_password = "pw-in-the-stand-in";

class ObsRunningApp : public test::ObsProgramTest {
 protected:
  fs::path database() const { return test::dev_profile_database(dir.path()); }
  json rows(const std::string& sql) const { return test::database_rows(database(), sql); }
  json rec_files() const {
    return rows(
        "SELECT file, wall_start, wall_end, vod FROM rec_files ORDER BY vod, wall_start, file");
  }
  json flags() const {
    return rows("SELECT file, at_ms, label, color, stream_start FROM obs_flags ORDER BY id");
  }
};

// Each step waits for its effect by polling the program's status or its tables; the deadline is
// a guard against a hung run only.
TEST_F(ObsRunningApp, LinksRecordsStreamsTakesAStreamVideoAndPlacesAndUndoesFlags) {
  const fs::path answers = dir / "file-answers";
  test::write_file(answers, "");
  test::ObsStandInProcess obs(*obs_program, k_password);
  ASSERT_EQ(obs.command("set_version 31.0.1"), json({{"ok", true}}));
  test::RunningApp app(*program, dir.path(), "dev", {"--test-file-answers", answers.string()});

  json last;
  auto status_until = [&](const std::string& what, const std::function<bool(const json&)>& holds) {
    const bool held = test::wait_for(
        [&] {
          last = json_of(app.ipc("obs_status"));
          return holds(last);
        },
        60s);
    EXPECT_TRUE(held) << what << ": " << last.dump();
    return held;
  };
  auto rows_until = [&](const std::string& what, const std::function<json()>& read,
                        const std::function<bool(const json&)>& holds) {
    json seen;
    const bool held = test::wait_for(
        [&] {
          seen = read();
          return holds(seen);
        },
        60s);
    EXPECT_TRUE(held) << what << ": " << seen.dump();
    return seen;
  };
  auto stand_in = [&](const std::string& line) {
    EXPECT_EQ(obs.command(line), json({{"ok", true}})) << line;
  };

  // The link switched on with the stand-in's password.
  app.open_events();
  const std::string link_args = "{\"enabled\":true,\"port\":" + std::to_string(obs.port()) +
                                ",\"password\":" + jq(k_password) + "}";
  const test::Reply saved = app.ipc("set_obs", link_args);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "null");
  EXPECT_TRUE(app.saw("event: obs-changed"));
  ASSERT_EQ(obs.command("wait_identified 1"), json({{"ok", true}}));
  ASSERT_TRUE(status_until("connected", [](const json& s) { return s["connected"] == true; }));
  EXPECT_EQ(last["version"], "31.0.1");
  EXPECT_EQ(last["enabled"], true);
  EXPECT_EQ(last["port"], obs.port());
  EXPECT_EQ(last["hasPassword"], true);
  EXPECT_TRUE(last["error"].is_null()) << last.dump();
  EXPECT_EQ(last["recording"], false);
  EXPECT_EQ(last["streaming"], false);
  const test::Reply status_reply = app.ipc("obs_status");
  EXPECT_EQ(status_reply.body.find(k_password), std::string::npos) << status_reply.body;

  // A recording started, split into a second file and stopped. The stand-in reports a fixed
  // duration, so each file's start is worked out from it and falls between the test's own
  // readings of the clock around the step.
  const std::string first = (dir / "Videos" / "take 1.mkv").string();
  const std::string second = (dir / "Videos" / "take 2.mkv").string();
  stand_in("set_duration 60000");
  const std::int64_t t0 = wall_ms();
  stand_in("start_recording " + first);
  json files = rows_until(
      "the first file's row", [&] { return rec_files(); },
      [](const json& r) { return r.size() == 1; });
  ASSERT_TRUE(status_until("recording the first file", [&](const json& s) {
    return s["recording"] == true && s["file"] == first;
  }));
  const std::int64_t t1 = wall_ms();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0][0], first);
  EXPECT_GE(files[0][1].get<std::int64_t>(), t0 - 60000);
  EXPECT_LE(files[0][1].get<std::int64_t>(), t1 - 60000);

  stand_in("set_duration 90000");
  const std::int64_t t2 = wall_ms();
  stand_in("split_recording " + second);
  files = rows_until(
      "both files' rows", [&] { return rec_files(); }, [](const json& r) { return r.size() == 2; });
  ASSERT_TRUE(status_until("recording the second file", [&](const json& s) {
    return s["recording"] == true && s["file"] == second;
  }));
  const std::int64_t t3 = wall_ms();
  stand_in("stop_recording " + second);
  ASSERT_TRUE(status_until("stopped", [](const json& s) { return s["recording"] == false; }));
  const std::int64_t t4 = wall_ms();
  EXPECT_EQ(last["file"], second);
  files = rec_files();
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_EQ(files[0][0], first);
  EXPECT_EQ(files[1][0], second);
  const std::int64_t first_end = files[0][2].get<std::int64_t>();
  const std::int64_t second_start = files[1][1].get<std::int64_t>();
  // The split ends the first file and starts the second within the split's own handling.
  EXPECT_GE(first_end, t2);
  EXPECT_LE(first_end, second_start);
  EXPECT_LE(second_start, t3);
  EXPECT_GE(files[1][2].get<std::int64_t>(), t3);
  EXPECT_LE(files[1][2].get<std::int64_t>(), t4);
  for (const json& row : files) {
    EXPECT_LE(row[1].get<std::int64_t>(), row[2].get<std::int64_t>()) << row.dump();
    EXPECT_EQ(row[3], 0) << row.dump();
  }

  // A stream with one flag: the default first button, a stream flag while only streaming.
  stand_in("set_duration 30000");
  const std::int64_t t5 = wall_ms();
  stand_in("start_streaming");
  ASSERT_TRUE(status_until("streaming", [](const json& s) { return s["streaming"] == true; }));
  const test::Reply flagged = app.ipc("flag_now");
  const std::int64_t t6 = wall_ms();
  ASSERT_EQ(flagged.status, 200) << flagged.body;
  const std::string flag_answer = json::parse(flagged.body, nullptr, false).get<std::string>();
  EXPECT_EQ(flag_answer.rfind("Flag at ", 0), 0u) << flag_answer;
  EXPECT_TRUE(flag_answer.ends_with(" in the stream")) << flag_answer;
  const std::int64_t t7 = wall_ms();
  stand_in("stop_streaming");
  const json runs = rows_until(
      "the stream's closed run",
      [&] { return rows("SELECT wall_start, wall_end, open, video FROM stream_runs"); },
      [](const json& r) { return r.size() == 1 && r[0][2] == 0; });
  const std::int64_t t8 = wall_ms();
  ASSERT_EQ(runs.size(), 1u);
  const std::int64_t run_start = runs[0][0].get<std::int64_t>();
  const std::int64_t run_end = runs[0][1].get<std::int64_t>();
  EXPECT_GE(run_start, t5 - 30000);
  EXPECT_LE(run_start, t6 - 30000);
  EXPECT_GE(run_end, t7);
  EXPECT_LE(run_end, t8);
  EXPECT_TRUE(runs[0][3].is_null());
  json stream_flag = flags();
  ASSERT_EQ(stream_flag.size(), 1u) << stream_flag.dump();
  EXPECT_TRUE(stream_flag[0][0].is_null()) << stream_flag.dump();
  EXPECT_EQ(stream_flag[0][2], "Flag");
  EXPECT_EQ(stream_flag[0][3], "Red");
  EXPECT_EQ(stream_flag[0][4], run_start);
  const std::int64_t stream_flag_at = stream_flag[0][1].get<std::int64_t>();
  EXPECT_EQ(flag_answer, "Flag at " +
                             obs::format_offset(static_cast<std::uint64_t>(stream_flag_at)) +
                             " in the stream");
  ASSERT_TRUE(
      status_until("stream stopped", [](const json& s) { return s["streaming"] == false; }));
  EXPECT_EQ(json_of(app.ipc("obs_streams")),
            json::parse("[{\"startMs\":" + std::to_string(run_start) +
                        ",\"endMs\":" + std::to_string(run_end) +
                        ",\"live\":false,\"flags\":1,\"flagsWaiting\":1,\"video\":null,"
                        "\"videoShared\":false}]"));

  // The stream's downloaded video chosen in the open dialog, the page naming no file.
  const fs::path video = dir / "Downloads" / "stream video.mp4";
  test::put_file(video, "not really a video, but a file");
  test::write_file(answers, video.string() + "\n");
  const json chosen =
      json_of(app.ipc("set_stream_video", "{\"start\":" + std::to_string(run_start) + "}"));
  EXPECT_EQ(chosen,
            "Chosen. stream video.mp4 isn't in a folder you share yet: share its folder in a "
            "project and the 1 flag will be added.");
  files = rec_files();
  ASSERT_EQ(files.size(), 3u) << files.dump();
  EXPECT_EQ(files[2], json({video.string(), run_start, run_end, 1}));
  EXPECT_EQ(rows("SELECT video FROM stream_runs"), json::array({json::array({video.string()})}));
  stream_flag = flags();
  ASSERT_EQ(stream_flag.size(), 1u);
  EXPECT_EQ(stream_flag[0], json({video.string(), stream_flag_at, "Flag", "Red", run_start}));

  // The flag buttons saved as the page sends them, answered and kept cleaned.
  const json buttons = json_of(
      app.ipc("set_obs_keys",
              R"({"keys":[{"key":"ctrl+shift+k","action":"flag","label":" Mark ","color":"Blue"},)"
              R"({"action":"undo"}]})"));
  const json cleaned =
      json::parse(R"([{"key":"Ctrl+Shift+K","action":"flag","label":"Mark","color":"Blue"},)"
                  R"({"key":"","action":"undo","label":"Undo last flag","color":""}])");
  EXPECT_EQ(buttons, cleaned);
  ASSERT_TRUE(status_until("the buttons", [&](const json& s) {
    return s["keys"] == cleaned && !s["keyErrors"].empty();
  }));
  // Without a display the key can't be had, so the status offers no key to press beside why.
  EXPECT_EQ(last["keyErrors"],
            json::array({json::array({0,
                                      "Global keys need an X display, and this desktop has "
                                      "none. Press the button in Montaro or the dock instead."})}));
  EXPECT_EQ(last["hotkey"], "");
  EXPECT_EQ(json_of(app.ipc("obs_key_name", R"({"key":"alt + ctrl + f9"})")), "Ctrl+Alt+F9");

  // A second recording: the first button places a flag as a chapter, the second undoes it.
  const std::string third = (dir / "Videos" / "take 3.mkv").string();
  stand_in("set_duration 45000");
  stand_in("start_recording " + third);
  ASSERT_TRUE(status_until("recording the third file", [&](const json& s) {
    return s["recording"] == true && s["file"] == third;
  }));
  const std::string at = obs::format_offset(45000 + 258);
  EXPECT_EQ(json_of(app.ipc("obs_action", R"({"n":0})")), "Mark at " + at + " in take 3.mkv");
  EXPECT_EQ(obs.command("chapters"), json({{"chapters", json::array({"Montaro 1: Mark"})}}));
  json placed = flags();
  ASSERT_EQ(placed.size(), 2u) << placed.dump();
  EXPECT_EQ(placed[1], json({third, 45258, "Mark", "Blue", nullptr}));
  EXPECT_EQ(json_of(app.ipc("obs_action", R"({"n":1})")), "Removed the last flag: Mark at " + at);
  placed = flags();
  ASSERT_EQ(placed.size(), 1u) << placed.dump();
  EXPECT_EQ(placed[0][0], video.string());

  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  ASSERT_TRUE(app.ends(60s));
  // Quitting with the link up lets go of the connection cleanly: no crash on the way out.
  auto ended = app.exit_status();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << "code " << ended->code.value_or(-1) << " signal "
                                << ended->signal.value_or(0);
}

}  // namespace
}  // namespace montaro::e2e
