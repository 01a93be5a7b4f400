// Flags as notes across two running programs and the stand-in service: A records into a folder it
// shares for a project (through the stand-in OBS program) and places flags with its buttons; B
// reads them as "flag" notes at the flagged moments, gets one note for a flag whose first PUTs
// failed, and loses the note of a flag A takes back. Each step waits on the programs' answers; the
// deadlines only guard against a hung run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/obs/flags.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/obs_program_test.hpp"
#include "tests/support/program_database.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::jq;
using test::json_of;

constexpr const char* k_password = "pw-in-the-stand-in";
// OBS's moments lag the key press; every flag's offset carries this.
constexpr std::int64_t k_press_lag_ms = 258;

class FlagNotesAcrossPcs : public test::ObsProgramTest {
 protected:
  fs::path a_database() const {
    return dir / "a" / "data" / "app.montaro.desktop" / "profiles" / "A" / "montaro.db";
  }

  test::EnvGuard listen{"MONTARO_ENGINE_LISTEN", "127.0.0.1:0"};
};

TEST_F(FlagNotesAcrossPcs, FlagsBecomeNotesBReadsThemAFailedPutStoresOnceAndUndoRemovesTheNote) {
  std::optional<test::StandInService> service;
  service.emplace(dir / "service", std::vector<std::string>{"--record-requests"});
  test::ProgramPc a("A", *program, dir / "a", *service);
  test::ProgramPc b("B", *program, dir / "b", *service);
  const std::int64_t ws = test::signed_in_workspace(*service, a, b, "Shoots");
  const std::string project =
      a.call("create_project", "{\"workspace\":" + std::to_string(ws) + ",\"name\":\"Ep 1\"}")
          .as_string();
  const fs::path folder = dir / "a-files" / "Shoot days";
  const fs::path take1 = folder / "take 1.mkv";
  test::put_settled_file(take1, "frames of take 1");
  std::vector<test::SharedFolder> shared(1);
  shared[0] = {.what = "Shoot days", .folder = folder, .files = 1, .bytes = 16, .project = project};
  test::share_and_wait(a, b, ws, shared);

  test::ObsStandInProcess obs(*obs_program, k_password);
  auto stand_in = [&](const std::string& line) { test::obs_ok(obs, line); };
  auto obs_until = [&](const std::string& what, const std::function<bool(const json&)>& holds) {
    test::obs_status_until(a, what, holds);
  };
  ASSERT_EQ(a.raw("set_obs", "{\"enabled\":true,\"port\":" + std::to_string(obs.port()) +
                                 ",\"password\":" + jq(k_password) + "}")
                .status,
            200);
  ASSERT_EQ(obs.command("wait_identified 1"), json({{"ok", true}}));
  obs_until("connected", [](const json& s) { return s["connected"] == true; });
  auto record = [&](const fs::path& file) {
    stand_in("start_recording " + file.string());
    obs_until("recording " + file.filename().string(),
              [&](const json& s) { return s["recording"] == true && s["file"] == file.string(); });
  };
  auto stop = [&](const fs::path& file) {
    stand_in("stop_recording " + file.string());
    obs_until("stopped", [](const json& s) { return s["recording"] == false; });
  };
  // The stand-in reports one fixed duration, so each flag's offset is known.
  auto flag_at = [&](const std::string& command, const std::string& args, std::int64_t duration) {
    stand_in("set_duration " + std::to_string(duration));
    return json_of(a.raw(command, args));
  };
  auto in_file = [](const std::string& label, std::int64_t at, const fs::path& file) {
    return label + " at " + obs::format_offset(static_cast<std::uint64_t>(at)) + " in " +
           file.filename().string();
  };

  // B's flag notes on the project's files, oldest moment first.
  auto notes_on_b = [&] {
    const json listed = json_of(b.raw("list_notes", "{\"workspace\":" + std::to_string(ws) +
                                                        ",\"project\":" + jq(project) + "}"));
    std::vector<json> notes;
    for (const json& note : listed) {
      if (note.value("kind", "") == "flag") notes.push_back(note);
    }
    std::sort(notes.begin(), notes.end(), [](const json& l, const json& r) {
      return std::make_pair(l.value("path", ""), l.value("atMs", 0)) <
             std::make_pair(r.value("path", ""), r.value("atMs", 0));
    });
    return notes;
  };
  // B hears of A's notes through the service's feed: its list is read until it shows them.
  auto notes_on_b_until = [&](const std::string& what,
                              const std::function<bool(const std::vector<json>&)>& holds) {
    std::vector<json> notes;
    const bool held = test::wait_for(
        [&] {
          notes = notes_on_b();
          return holds(notes);
        },
        120s);
    EXPECT_TRUE(held) << what << ": " << json(notes).dump();
    return notes;
  };
  auto count_is = [](std::size_t n) {
    return [n](const std::vector<json>& notes) { return notes.size() == n; };
  };
  auto flag_rows = [&] {
    return test::database_rows(
        a_database(), "SELECT label, at_ms, note_id, chosen_note_id FROM obs_flags ORDER BY id");
  };

  // Two flags while recording take 1: the second button and the first flag button.
  record(take1);
  const std::int64_t at1 = 5'000 + k_press_lag_ms;
  const std::int64_t at2 = 9'000 + k_press_lag_ms;
  EXPECT_EQ(flag_at("obs_action", R"({"n":1})", 5'000), in_file("Highlight", at1, take1));
  EXPECT_EQ(flag_at("flag_now", "{}", 9'000), in_file("Flag", at2, take1));
  stop(take1);

  std::vector<json> notes = notes_on_b_until("B reads the two flags", count_is(2));
  ASSERT_EQ(notes.size(), 2u) << json(notes).dump();
  for (const json& note : notes) {
    EXPECT_EQ(note["docId"], shared[0].doc_id) << note.dump();
    EXPECT_EQ(note["project"], project) << note.dump();
    EXPECT_EQ(note["path"], "take 1.mkv") << note.dump();
    EXPECT_EQ(note["name"], "take 1.mkv") << note.dump();
    EXPECT_EQ(note["author"], "a@example.com") << note.dump();
    EXPECT_EQ(note["done"], false) << note.dump();
  }
  EXPECT_EQ(notes[0]["atMs"], at1);
  EXPECT_EQ(notes[0]["text"], "Highlight");
  EXPECT_EQ(notes[0]["color"], "Green");
  EXPECT_EQ(notes[1]["atMs"], at2);
  EXPECT_EQ(notes[1]["text"], "Flag");
  EXPECT_EQ(notes[1]["color"], "Red");
  json rows = flag_rows();
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0], json({"Highlight", at1, notes[0]["id"], notes[0]["id"]}));
  EXPECT_EQ(rows[1], json({"Flag", at2, notes[1]["id"], notes[1]["id"]}));

  // The service fails every document PUT of the workspace (500, no body) while it runs on the
  // same port and data: a flag on take 2 is tried when placed and again at the stop, each time
  // under the one id chosen for it.
  const std::string port = std::to_string(service->port());
  const std::string docs_path = "/v1/workspaces/" + std::to_string(ws) + "/docs/";
  auto note_puts = [&](std::size_t from) {
    return test::put_targets(*service, docs_path + "note:", from);
  };
  service->stop();
  service.emplace(dir / "service",
                  std::vector<std::string>{"--record-requests", "--port", port, "--fail-request",
                                           "PUT " + docs_path + "* 500"});
  std::size_t seen = service->received_requests().size();
  const fs::path take2 = folder / "take 2.mkv";
  const std::int64_t at3 = 3'000 + k_press_lag_ms;
  record(take2);
  EXPECT_EQ(flag_at("flag_now", "{}", 3'000), in_file("Flag", at3, take2));
  stop(take2);
  // The stop's run follows OBS's report, so its PUT is waited for at the service.
  std::vector<std::string> failed;
  const bool tried_again = test::wait_for(
      [&] {
        failed = note_puts(seen);
        return failed.size() >= 2;
      },
      60s);
  ASSERT_TRUE(tried_again) << "a PUT when placed and one at the stop: " << json(failed).dump();
  for (const std::string& target : failed) EXPECT_EQ(target, failed[0]);
  rows = flag_rows();
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_TRUE(rows[2][2].is_null()) << rows.dump();
  EXPECT_EQ(docs_path + rows[2][3].get<std::string>(), failed[0]) << rows.dump();
  EXPECT_EQ(notes_on_b().size(), 2u);

  // The service comes back whole. The next run, that of a new flag on take 3, stores the waiting
  // flag's note once under the id the failed PUTs carried, and the new flag's note beside it.
  service->stop();
  service.emplace(dir / "service", std::vector<std::string>{"--record-requests", "--port", port});
  seen = service->received_requests().size();
  const fs::path take3 = folder / "take 3.mkv";
  const std::int64_t at4 = 7'000 + k_press_lag_ms;
  record(take3);
  EXPECT_EQ(flag_at("obs_action", R"({"n":2})", 7'000), in_file("Cut this", at4, take3));
  rows = flag_rows();
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  ASSERT_FALSE(rows[2][2].is_null()) << "the waiting flag noted by the new flag's run";
  ASSERT_FALSE(rows[3][2].is_null()) << rows.dump();
  const std::vector<std::string> retried = note_puts(seen);
  EXPECT_EQ(std::count(retried.begin(), retried.end(), failed[0]), 1) << json(retried).dump();
  EXPECT_EQ(retried.size(), 2u) << json(retried).dump();
  notes = notes_on_b_until("B reads the retried and the new flag", count_is(4));
  ASSERT_EQ(notes.size(), 4u) << json(notes).dump();
  EXPECT_EQ(json({notes[2]["path"], notes[2]["atMs"], notes[2]["text"], notes[2]["color"]}),
            json({"take 2.mkv", at3, "Flag", "Red"}));
  EXPECT_EQ(docs_path + notes[2]["id"].get<std::string>(), failed[0]);
  EXPECT_EQ(rows[2][2], notes[2]["id"]);
  EXPECT_EQ(json({notes[3]["path"], notes[3]["atMs"], notes[3]["text"], notes[3]["color"]}),
            json({"take 3.mkv", at4, "Cut this", "Yellow"}));
  EXPECT_EQ(rows[3][2], notes[3]["id"]);

  // The undo button takes back the newest flag, and its note goes from B's list with it.
  const std::string undone = json_of(a.raw("obs_action", R"({"n":3})")).get<std::string>();
  EXPECT_EQ(undone, "Removed the last flag: Cut this at " +
                        obs::format_offset(static_cast<std::uint64_t>(at4)));
  rows = flag_rows();
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  EXPECT_EQ(rows[2][0], "Flag") << rows.dump();
  const std::vector<json> kept(notes.begin(), notes.begin() + 3);
  notes = notes_on_b_until("the undone flag's note gone on B", count_is(3));
  EXPECT_EQ(json(notes), json(kept));
  stop(take3);
}

}  // namespace
}  // namespace montaro::e2e
