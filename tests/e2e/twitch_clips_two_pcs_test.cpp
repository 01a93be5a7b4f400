// Twitch clips as notes across two running programs and the stand-in service: A streams and
// records into a folder it shares for a project (through the stand-in OBS program), links Twitch
// against the stand-in Twitch and places the clips it serves; B reads the notes as A places them,
// moves them to their exact places, keeps a deleted one deleted, files a clip of a stream without
// a recording on the stream's video, and gets one note for a clip whose first PUT failed. Each
// step waits on the programs' answers; the deadlines only guard against a hung run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/json_quoted.hpp"
#include "tests/support/obs_program_test.hpp"
#include "tests/support/program_database.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/twitch_stand_in.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::jq;
using test::json_of;
using test::TwitchRoute;

constexpr const char* k_password = "pw-in-the-stand-in";
constexpr const char* k_no_recording =
    "No recording on this PC covers this moment of the stream. If you streamed without "
    "recording, choose the stream's video in Settings \u203a Recording once you've downloaded it.";
constexpr const char* k_approximate =
    ". Approximate time: Twitch gives the exact place a few minutes after the clip is made";

// Unix ms as Twitch writes `created_at`: UTC, with the milliseconds.
std::string rfc3339(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char clock[32];
  std::strftime(clock, sizeof clock, "%Y-%m-%dT%H:%M:%S", &utc);
  const std::string milliseconds = std::to_string(1000 + ms % 1000).substr(1);
  return std::string(clock) + "." + milliseconds + "Z";
}

// The clips the stand-in Twitch serves, changed by the test between checks; one page, asked
// with the token the stand-in issued.
class ServedClips {
 public:
  explicit ServedClips(test::TwitchStandIn& twitch) {
    twitch.set_handler(TwitchRoute::clips, [this, &twitch](const test::TwitchRequest& request) {
      if (request.header("Authorization") != "Bearer " + twitch.access_token())
        return test::twitch_refusal(401, "Invalid OAuth token");
      std::lock_guard lock(mutex_);
      return test::ScriptedReply::with(
          200, json{{"data", clips_}, {"pagination", json::object()}}.dump());
    });
  }
  void set(const std::string& id, json clip) {
    std::lock_guard lock(mutex_);
    for (json& held : clips_) {
      if (held["id"] == id) {
        held = std::move(clip);
        return;
      }
    }
    clips_.push_back(std::move(clip));
  }

 private:
  std::mutex mutex_;
  json clips_ = json::array();
};

class TwitchClipsAcrossPcs : public test::ObsProgramTest {
 protected:
  // A's database: its home is "a", its profile "A".
  fs::path a_database() const {
    return dir / "a" / "data" / "app.montaro.desktop" / "profiles" / "A" / "montaro.db";
  }

  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
  test::TwitchStandIn twitch{test::Transport::plain};
  test::EnvGuard id_url{"MONTARO_TWITCH_ID_URL", twitch.url()};
  test::EnvGuard api_url{"MONTARO_TWITCH_API_URL", twitch.url()};
  test::EnvGuard client_id{"MONTARO_TWITCH_CLIENT_ID",
                           std::string(test::TwitchStandIn::k_client_id)};
};

TEST_F(TwitchClipsAcrossPcs, ClipsBecomeNotesBReadsThemMovedKeptDeletedOnAVideoAndStoredOnce) {
  // Before the programs, which may ask for clips until they end.
  ServedClips served(twitch);
  std::optional<test::StandInService> service;
  service.emplace(dir / "service", std::vector<std::string>{"--record-requests"});
  test::ProgramPc a("A", *program, dir / "a", *service);
  test::ProgramPc b("B", *program, dir / "b", *service);
  const std::int64_t ws = test::signed_in_workspace(*service, a, b, "Streams");
  const std::string project =
      a.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();
  const fs::path folder = dir / "a-files" / "Stream days";
  const fs::path recording = folder / "take 1.mkv";
  test::put_settled_file(recording, "frames of take 1");
  std::vector<test::SharedFolder> shared(1);
  shared[0] = {
      .what = "Stream days", .folder = folder, .files = 1, .bytes = 16, .project = project};
  test::share_and_wait(a, b, ws, shared);

  // The link to the stand-in OBS program.
  test::ObsStandInProcess obs(*obs_program, k_password);
  auto stand_in = [&](const std::string& line) { test::obs_ok(obs, line); };
  auto obs_until = [&](const std::string& what, const std::function<bool(const json&)>& holds) {
    test::obs_status_until(a, what, holds);
  };
  auto rows_until = [&](const std::string& what, const std::string& sql, std::size_t count) {
    json seen;
    const bool held = test::wait_for(
        [&] {
          seen = test::database_rows(a_database(), sql);
          return seen.size() == count;
        },
        60s);
    EXPECT_TRUE(held) << what << ": " << seen.dump();
    return seen;
  };
  ASSERT_EQ(a.raw("set_obs", "{\"enabled\":true,\"port\":" + std::to_string(obs.port()) +
                                 ",\"password\":" + jq(k_password) + "}")
                .status,
            200);
  ASSERT_EQ(obs.command("wait_identified 1"), json({{"ok", true}}));
  obs_until("connected", [](const json& s) { return s["connected"] == true; });

  // A stream two minutes old when reported, and a recording into the shared folder started
  // with it: the stand-in reports one duration for both, which also keeps the stream's start
  // where the link first saw it.
  stand_in("set_duration 120000");
  stand_in("start_streaming");
  obs_until("streaming", [](const json& s) { return s["streaming"] == true; });
  stand_in("start_recording " + recording.string());
  obs_until("recording", [](const json& s) { return s["recording"] == true; });
  stand_in("stop_recording " + recording.string());
  obs_until("recording stopped", [](const json& s) { return s["recording"] == false; });
  stand_in("stop_streaming");
  const json runs = rows_until("the closed stream run",
                               "SELECT wall_start, wall_end FROM stream_runs WHERE open = 0", 1);
  ASSERT_EQ(runs.size(), 1u);
  const json recs = rows_until("the recording", "SELECT wall_start, wall_end FROM rec_files", 1);
  ASSERT_EQ(recs.size(), 1u);
  const std::int64_t run = runs[0][0];
  const std::int64_t rec = recs[0][0];
  ASSERT_GE(rec, run);
  ASSERT_LT(rec, run + 20'000) << "the recording starts after the clips' moments";

  // Clips of that stream: one Twitch already places, two it doesn't yet.
  served.set("c-exact", test::twitch_clip("c-exact", rfc3339(run + 110'000), 90, "Exact", 20.0));
  served.set("c-approx", test::twitch_clip("c-approx", rfc3339(rec + 40'000), std::nullopt,
                                           "Approx <b>bold</b>", 20.0));
  served.set("c-gone",
             test::twitch_clip("c-gone", rfc3339(rec + 50'000), std::nullopt, "Gone", 25.0));

  // A links Twitch; the stand-in grants the device code after its interval.
  const json code = json_of(a.raw("twitch_connect", "{}"));
  ASSERT_TRUE(code.is_object()) << code.dump();
  EXPECT_EQ(code["userCode"], "MONTARO1");
  json status;
  const bool linked = test::wait_for(
      [&] {
        status = json_of(a.raw("twitch_status", "{}"));
        return status["login"] == "TeamStream";
      },
      60s);
  ASSERT_TRUE(linked) << status.dump();
  EXPECT_EQ(status["connected"], true);

  auto check_now = [&] {
    const test::Reply checked = a.raw("twitch_check_now", "{}", 120s);
    EXPECT_EQ(checked.status, 200) << checked.body;
    return json::parse(checked.body, nullptr, false);
  };
  // B's clip notes on the project's files, by clip address.
  using Notes = std::map<std::string, json>;
  auto notes_on_b = [&] {
    const json listed = json_of(b.raw("list_notes", "{\"workspace\":" + std::to_string(ws) +
                                                        ",\"project\":" + jq(project) + "}"));
    std::map<std::string, json> notes;
    for (const json& note : listed) {
      if (note.value("kind", "") != "clip") continue;
      const std::string address = note.value("url", "");
      EXPECT_EQ(notes.count(address), 0u) << "a second note for " << note.dump();
      notes[address] = note;
    }
    return notes;
  };
  // B hears of A's changes through the service's feed: its list is read until it shows them.
  auto notes_on_b_until = [&](const std::string& what,
                              const std::function<bool(const Notes&)>& holds) {
    Notes notes;
    const bool held = test::wait_for(
        [&] {
          notes = notes_on_b();
          return holds(notes);
        },
        120s);
    EXPECT_TRUE(held) << what << ": " << json(notes).dump();
    return notes;
  };
  auto url = [](const std::string& id) { return "https://clips.twitch.tv/" + id; };
  auto clip_row = [&](const std::string& id) {
    const json rows = test::database_rows(
        a_database(),
        "SELECT note_id, note_exact, note_file, note_at, reason FROM twitch_clips WHERE id = '" +
            id + "'");
    return rows.size() == 1 ? rows[0] : json();
  };

  status = check_now();
  EXPECT_EQ(status["clips"], 3) << status.dump();
  EXPECT_EQ(status["placed"], 3) << status.dump();
  EXPECT_EQ(status["approximate"], 2) << status.dump();
  EXPECT_EQ(status["waiting"], json::array()) << status.dump();
  EXPECT_TRUE(status["error"].is_null()) << status.dump();

  Notes notes =
      notes_on_b_until("B reads three notes", [](const Notes& n) { return n.size() == 3; });
  ASSERT_EQ(notes.size(), 3u) << json(notes).dump();
  for (const auto& [address, note] : notes) {
    EXPECT_EQ(note["docId"], shared[0].doc_id) << note.dump();
    EXPECT_EQ(note["project"], project) << note.dump();
    EXPECT_EQ(note["path"], "take 1.mkv") << note.dump();
    EXPECT_EQ(note["name"], "take 1.mkv") << note.dump();
    EXPECT_EQ(note["color"], "Purple") << note.dump();
    EXPECT_EQ(note["author"], "a@example.com") << note.dump();
    EXPECT_EQ(note["done"], false) << note.dump();
  }
  const json exact = notes[url("c-exact")];
  EXPECT_EQ(exact["atMs"], run + 90'000 - rec);
  EXPECT_EQ(exact["text"], "Twitch clip \"Exact\" by Viewer (20 s)");
  const json approx = notes[url("c-approx")];
  EXPECT_EQ(approx["atMs"], 20'000);
  EXPECT_EQ(approx["text"],
            std::string("Twitch clip \"Approx <b>bold</b>\" by Viewer (20 s)") + k_approximate);
  const json gone = notes[url("c-gone")];
  EXPECT_EQ(gone["atMs"], 25'000);
  EXPECT_EQ(clip_row("c-approx"), json({approx["id"], 0, recording.string(), 20'000, nullptr}));

  // The user deletes one of the approximate notes; then Twitch reports where both begin.
  ASSERT_EQ(a.raw("delete_note", "{\"workspace\":" + std::to_string(ws) +
                                     ",\"id\":" + jq(gone["id"].get<std::string>()) + "}")
                .status,
            200);
  notes = notes_on_b_until("the deleted note gone on B",
                           [&](const Notes& n) { return n.count(url("c-gone")) == 0; });
  EXPECT_EQ(notes.size(), 2u) << json(notes).dump();
  served.set("c-approx",
             test::twitch_clip("c-approx", rfc3339(rec + 40'000), 100, "Approx <b>bold</b>", 20.0));
  served.set("c-gone", test::twitch_clip("c-gone", rfc3339(rec + 50'000), 105, "Gone", 25.0));
  status = check_now();
  EXPECT_EQ(status["clips"], 3) << status.dump();
  EXPECT_EQ(status["placed"], 3) << status.dump();
  EXPECT_EQ(status["approximate"], 0) << status.dump();

  notes = notes_on_b_until("the note moved on B", [&](const Notes& n) {
    return n.count(url("c-approx")) && n.at(url("c-approx")).value("atMs", 0) != 20'000;
  });
  ASSERT_EQ(notes.size(), 2u) << json(notes).dump();
  EXPECT_EQ(notes.count(url("c-gone")), 0u) << "a deleted note came back";
  const json moved = notes[url("c-approx")];
  EXPECT_EQ(moved["id"], approx["id"]);
  EXPECT_EQ(moved["atMs"], run + 100'000 - rec);
  EXPECT_EQ(moved["text"], "Twitch clip \"Approx <b>bold</b>\" by Viewer (20 s)");
  EXPECT_EQ(moved["createdMs"], approx["createdMs"]);
  EXPECT_EQ(moved["author"], approx["author"]);
  EXPECT_EQ(notes[url("c-exact")], exact);
  EXPECT_EQ(clip_row("c-gone"),
            json({gone["id"], 1, recording.string(), run + 105'000 - rec, nullptr}));

  // A stream without a recording: its clip waits for the stream's video, then goes on it.
  stand_in("set_duration 0");
  stand_in("start_streaming");
  obs_until("streaming again", [](const json& s) { return s["streaming"] == true; });
  stand_in("stop_streaming");
  const json both = rows_until(
      "the second stream's run",
      "SELECT wall_start, wall_end FROM stream_runs WHERE open = 0 ORDER BY wall_start", 2);
  ASSERT_EQ(both.size(), 2u);
  const std::int64_t second = both[1][0];
  const std::int64_t second_end = both[1][1];
  ASSERT_GT(second, recs[0][1].get<std::int64_t>());
  // Without its place in the video: its moment is its end less its length, the stream's end.
  served.set("c-video", test::twitch_clip("c-video", rfc3339(second_end + 2'000), std::nullopt,
                                          "Between takes", 2.0));
  status = check_now();
  EXPECT_EQ(status["clips"], 4) << status.dump();
  EXPECT_EQ(status["placed"], 3) << status.dump();
  EXPECT_EQ(status["waiting"], json::array({json::array({"Between takes", k_no_recording})}))
      << status.dump();
  EXPECT_EQ(notes_on_b().size(), 2u);

  const fs::path video = folder / "stream 2.mp4";
  test::put_file(video, "the stream's video as Twitch gave it");
  const json chosen =
      json_of(a.raw("set_stream_video", "{\"start\":" + std::to_string(second) +
                                            ",\"file\":" + jq(video.string()) + "}"));
  EXPECT_EQ(chosen, "0 flags going on stream 2.mp4, and any Twitch clips from that stream.");
  status = json_of(a.raw("twitch_status", "{}"));
  EXPECT_EQ(status["placed"], 4) << status.dump();
  EXPECT_EQ(status["waiting"], json::array()) << status.dump();
  notes = notes_on_b_until("the note on the video on B",
                           [&](const Notes& n) { return n.count(url("c-video")) == 1; });
  ASSERT_EQ(notes.size(), 3u) << json(notes).dump();
  const json on_video = notes[url("c-video")];
  EXPECT_EQ(on_video["path"], "stream 2.mp4") << on_video.dump();
  EXPECT_EQ(on_video["atMs"], second_end - second) << on_video.dump();
  EXPECT_EQ(on_video["text"],
            std::string("Twitch clip \"Between takes\" by Viewer (2 s)") + k_approximate);

  // The service fails every note PUT of the workspace (500, no body) while it runs on the same
  // port and data; then it comes back whole, and the next check stores the clip's note once,
  // under the id the failed PUT carried.
  const std::string port = std::to_string(service->port());
  const std::string notes_path = "/v1/workspaces/" + std::to_string(ws) + "/docs/";
  auto note_puts = [&](std::size_t from) {
    return test::put_targets(*service, notes_path + "note:", from);
  };
  service->stop();
  service.emplace(dir / "service",
                  std::vector<std::string>{"--record-requests", "--port", port, "--fail-request",
                                           "PUT " + notes_path + "* 500"});
  std::size_t seen = service->received_requests().size();
  served.set("c-retry", test::twitch_clip("c-retry", rfc3339(run + 100'000), 95, "Retried", 15.0));
  status = check_now();
  EXPECT_EQ(status["clips"], 5) << status.dump();
  EXPECT_EQ(status["placed"], 4) << status.dump();
  EXPECT_EQ(status["waiting"], json::array()) << status.dump();
  // The service's own check may have tried too, with the same id.
  const std::vector<std::string> failed = note_puts(seen);
  ASSERT_FALSE(failed.empty()) << "no note PUT while they fail";
  for (const std::string& target : failed) EXPECT_EQ(target, failed[0]);
  EXPECT_EQ(notes_on_b().count(url("c-retry")), 0u);
  EXPECT_TRUE(clip_row("c-retry")[0].is_null());

  service->stop();
  service.emplace(dir / "service", std::vector<std::string>{"--record-requests", "--port", port});
  seen = service->received_requests().size();
  status = check_now();
  EXPECT_EQ(status["clips"], 5) << status.dump();
  EXPECT_EQ(status["placed"], 5) << status.dump();
  EXPECT_EQ(note_puts(seen), std::vector<std::string>{failed[0]}) << "the retry's PUT";
  notes = notes_on_b_until("the retried note on B",
                           [&](const Notes& n) { return n.count(url("c-retry")) == 1; });
  ASSERT_EQ(notes.size(), 4u) << json(notes).dump();
  const json retried = notes[url("c-retry")];
  EXPECT_EQ(failed[0], notes_path + retried.value("id", ""));
  EXPECT_EQ(retried["atMs"], run + 95'000 - rec);
  EXPECT_EQ(clip_row("c-retry"),
            json({retried["id"], 1, recording.string(), run + 95'000 - rec, nullptr}));
}

}  // namespace
}  // namespace montaro::e2e
