/*
 * Runs the OBS commands by name through a command core, with JSON arguments as the page would send
 * them, and compares the JSON answers. Beyond the answers it reads the settings table and the
 * change signals in the shared OBS tables, so a refused call must also prove that it stored
 * nothing or woke nobody. Tests that loop over cases reuse one core, so state carries from case to
 * case and their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/settings.hpp"
#include "app/obs/obs_state.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/json_quoted.hpp"

namespace montaro {
namespace {

namespace fs = std::filesystem;

// A fixed token makes the dock link predictable, so whole answers can be compared as text.
const std::string k_known_token = "0123456789abcdef0123456789abcdef";

// Strips the newlines at the end of the golden file, since the answers carry none and are compared
// exactly.
std::string obs_golden(const char* name) {
  std::string text = test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata" / name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// GoogleTest builds a new fixture for each test, so settings don't leak between tests. The key
// goes into the SQL unescaped, so pass plain setting names only. The tests expect "none" for a
// setting that was never written.
struct ObsCommands : ::testing::Test {
  test::CommandCore core{std::nullopt};
  std::string stored(const std::string& key) {
    return core.t.text("SELECT value FROM settings WHERE key = '" + key + "'");
  }
};

TEST_F(ObsCommands, StatusMatchesItsGoldenCopies) {
  core.t.set("dock_token", k_known_token);
  struct Case {
    const char* golden;
    // Puts the link state in place directly, so no OBS has to be running.
    std::function<void(obs::ObsState&)> link;
  };
  const Case cases[] = {
      {"obs_status_off.json", [](obs::ObsState&) {}},
      {"obs_status_failed.json",
       [](obs::ObsState& s) {
         s.version = "30.2.3";  // a disconnect keeps the version of the last connection
         s.error =
             "OBS isn't running, or its WebSocket server is off (OBS › Tools › WebSocket Server "
             "Settings)";
       }},
      {"obs_status_connected.json",
       [](obs::ObsState& s) {
         s.connected = true;
         s.version = "30.2.3";
         s.recording = true;
         s.file = "/home/ann/Videos/2026-12-28 10-00-00.mkv";
         s.flags_this_recording = 2;
         s.flags_this_stream = 1;
         s.last_flag = "Flag at 1:02.3 in 2026-12-28 10-00-00.mkv";
         s.key_errors = {{0,
                          "Ctrl+Shift+F9 is already used by this PC or another program. Choose "
                          "another key."}};
       }},
  };
  // Settings set for one case stay for the next, so the off case must run first: nothing switches
  // obs_enabled back off.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    // Failed and connected are states of a link that is switched on.
    if (std::string(c.golden) != "obs_status_off.json") core.t.set("obs_enabled", "1");
    if (std::string(c.golden) == "obs_status_connected.json") {
      core.t.set("obs_password", "pw");
      // The lock lasts to the end of this if block and is gone before the state update and the
      // command below.
      auto connection = core.t.state->lock_database();
      // The four rows differ in what they belong to: a file alone, neither file nor stream, a
      // stream start alone, and a file with a note. The first one's 62300 ms is 62.3 s, the 1:02.3
      // shown in last_flag.
      ASSERT_TRUE(connection->db
                      .run("INSERT INTO obs_flags (file, at_ms, created, label, color, note_id, "
                           "stream_start) VALUES "
                           "('/home/ann/Videos/2026-12-28 10-00-00.mkv', 62300, 1, 'Flag', 'Red', "
                           "NULL, NULL), (NULL, 5, 2, 'Flag', 'Red', NULL, NULL), "
                           "(NULL, 9, 3, 'Flag', 'Red', NULL, 1766916000000), "
                           "('/home/ann/Videos/2026-12-28 10-00-00.mkv', 9, 4, 'Flag', 'Red', "
                           "'note-1', NULL)")
                      .ok());
    }
    obs::update_obs_state(*core.t.state, [&](obs::ObsState& s) {
      // Starts from an empty state, so fields set by the previous case can't show up in this one.
      s = obs::ObsState{};
      c.link(s);
    });
    const test::Answer answer = core.call("obs_status");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, obs_golden(c.golden));
  }
}

// Goes through one sequence of calls on the same settings: store, refuse, keep the password, then
// clear it.
TEST_F(ObsCommands, SetObsStoresOrRefusesAsAWhole) {
  ASSERT_TRUE(core.call("set_obs", R"({"enabled":true,"port":4456,"password":"pw"})").ok);
  EXPECT_EQ(stored("obs_enabled"), "1");
  EXPECT_EQ(stored("obs_port"), "4456");
  EXPECT_EQ(stored("obs_keys"), "none");
  // Stored protected: the marker and base64, which may hold "pw" by chance, so only the form
  // is checked here; the settings tests open it again.
  EXPECT_TRUE(stored("obs_password").starts_with(core::k_protected_marker))
      << stored("obs_password");
  EXPECT_NE(core.call("obs_status").json.find(R"("hasPassword":true)"), std::string::npos);

  // Every field here differs from what is stored, but the bad hotkey must stop them all. The
  // checks below find the switch still on and the port still 4456.
  const test::Answer refused =
      core.call("set_obs", R"({"enabled":false,"port":1,"password":"","hotkey":"F5"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            test::jq("Button 1: Add Ctrl or Alt to F5: on its own it would stop working "
                     "for typing. F13–F24 work on their own, and most macro pads can "
                     "send them."));
  EXPECT_EQ(stored("obs_enabled"), "1");
  EXPECT_EQ(stored("obs_port"), "4456");

  // A null password keeps it; an empty one clears it.
  ASSERT_TRUE(
      core.call("set_obs", R"({"enabled":true,"port":4456,"password":null,"hotkey":""})").ok);
  EXPECT_NE(core.call("obs_status").json.find(R"("hasPassword":true)"), std::string::npos);
  // An empty hotkey is accepted and still leaves the button list unwritten.
  EXPECT_EQ(stored("obs_keys"), "none");
  ASSERT_TRUE(
      core.call("set_obs", R"({"enabled":true,"port":4456,"password":"","hotkey":"alt+f7"})").ok);
  const std::string status = core.call("obs_status").json;
  EXPECT_NE(status.find(R"("hasPassword":false)"), std::string::npos);
  EXPECT_NE(status.find(R"("hotkey":"Alt+F7")"), std::string::npos);

  // A missing port is an error despite the struct's default of 0, and 65536 is one more than a
  // 16-bit port can hold.
  EXPECT_FALSE(core.call("set_obs", R"({"enabled":true})").ok);
  EXPECT_FALSE(core.call("set_obs", R"({"enabled":true,"port":65536})").ok);
}

TEST_F(ObsCommands, ButtonsAreCheckedStoredAndAnswered) {
  struct Case {
    const char* args;
    bool ok;
    std::string answer;
  };
  // The first case shows the clean-up: the label loses its spaces, and the undo button gets a
  // fixed label, an empty key and no color. The second shows that keys are compared after their
  // spelling is evened out, so "ctrl+k" and "Ctrl+K" clash, and that messages count buttons from
  // 1.
  const Case cases[] = {
      {R"({"keys":[{"key":"ctrl+k","action":"flag","label":" Good ","color":"Mint"},)"
       R"({"action":"undo","color":"Red"}]})",
       true,
       R"([{"key":"Ctrl+K","action":"flag","label":"Good","color":"Mint"},)"
       R"({"key":"","action":"undo","label":"Undo last flag","color":""}])"},
      {R"({"keys":[{"key":"ctrl+k","action":"flag","label":"A","color":"Red"},)"
       R"({"key":"Ctrl+K","action":"flag","label":"B","color":"Red"}]})",
       false, test::jq("Button 2: Ctrl+K is already on another button.")},
      {R"({"keys":[{"action":"undo"}]})", false, test::jq("Keep at least one flag button.")},
  };
  // Holds the last accepted list; a refused case must leave exactly this in the settings.
  std::string saved = "none";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Taking the signal also clears it, so the check at the end of the pass sees only what this
    // call did.
    obs::obs_tables(*core.t.state).hotkeys_changed.take();
    const test::Answer answer = core.call("set_obs_keys", c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
    if (c.ok) saved = c.answer;
    EXPECT_EQ(stored("obs_keys"), saved);
    EXPECT_EQ(obs::obs_tables(*core.t.state).hotkeys_changed.take(), c.ok);
  }
  // A button that isn't a Binding is the argument reader's error.
  for (const char* args : {R"({"keys":[{"key":"F13"}]})", R"({"keys":[{"action":null}]})",
                           R"({"keys":{"action":"flag"}})"}) {
    SCOPED_TRACE(args);
    EXPECT_FALSE(core.call("set_obs_keys", args).ok);
  }
  // The status still shows the list from the one accepted case, after all the refusals.
  EXPECT_NE(core.call("obs_status").json.find(R"("keys":)" + saved), std::string::npos);
}

TEST_F(ObsCommands, KeyNamesAndThePause) {
  EXPECT_EQ(core.call("obs_key_name", R"({"key":"control + shift + k"})").json, "\"Ctrl+Shift+K\"");
  const test::Answer refused = core.call("obs_key_name", R"({"key":"Fn+K"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, test::jq("Montaro doesn't know the key Fn."));

  obs::ObsTables& tables = obs::obs_tables(*core.t.state);
  // The deadline is the time of the call plus 30000 ms. The call happens between two clock
  // readings, so the test checks a range: readings of 1000 and 1004 allow 31000 to 31004.
  const std::int64_t before = base::unix_ms(core.t.state->services().clock);
  ASSERT_EQ(core.call("obs_pause_keys", R"({"on":true})").json, "null");
  const std::int64_t after = base::unix_ms(core.t.state->services().clock);
  EXPECT_GE(tables.hotkeys_paused_until.load(), before + 30000);
  EXPECT_LE(tables.hotkeys_paused_until.load(), after + 30000);
  EXPECT_TRUE(tables.hotkeys_changed.take());
  ASSERT_EQ(core.call("obs_pause_keys", R"({"on":false})").json, "null");
  // Ending the pause sets the deadline to 0 and wakes the listener as well, so the keys needn't
  // wait for the 30 seconds to pass.
  EXPECT_EQ(tables.hotkeys_paused_until.load(), 0);
  EXPECT_TRUE(tables.hotkeys_changed.take());
}

TEST_F(ObsCommands, DockPortAndLink) {
  core.t.set("dock_token", k_known_token);
  obs::ObsTables& tables = obs::obs_tables(*core.t.state);
  // 1023 is the last port below the allowed range; a refusal must neither store the port nor
  // signal a change.
  const test::Answer low = core.call("set_dock", R"({"port":1023,"newLink":true})");
  EXPECT_FALSE(low.ok);
  EXPECT_EQ(low.json, test::jq("Choose a port from 1024 to 65535."));
  EXPECT_EQ(stored("dock_port"), "none");
  EXPECT_FALSE(tables.dock_settings_changed.take());

  // Both ends of the range are accepted, and without newLink the token in the url stays the same.
  for (const char* port : {"1024", "65535"}) {
    SCOPED_TRACE(port);
    const test::Answer kept =
        core.call("set_dock", std::string(R"({"newLink":false,"port":)") + port + "}");
    EXPECT_EQ(kept.json, std::string(R"({"port":)") + port + R"(,"url":"http://127.0.0.1:)" + port +
                             "/t/" + k_known_token + R"(/","running":false,"error":null})");
    EXPECT_EQ(stored("dock_port"), port);
    EXPECT_TRUE(tables.dock_settings_changed.take());
  }
  const test::Answer renewed = core.call("set_dock", R"({"port":4470,"newLink":true})");
  ASSERT_TRUE(renewed.ok) << renewed.json;
  EXPECT_EQ(renewed.json.find(k_known_token), std::string::npos);
  // Asking again without newLink gives the same answer, which shows the new token was kept and not
  // just returned.
  EXPECT_EQ(renewed.json, core.call("set_dock", R"({"port":4470,"newLink":false})").json);
}

TEST_F(ObsCommands, OpenDockHandsTheLinkToTheOpenerAsOneArgument) {
  core.t.set("dock_token", k_known_token);
  // No dock port is set in this test, so 4465 is the default.
  const std::string url = "http://127.0.0.1:4465/t/" + k_known_token + "/";
  test::TempDir dir;
  const fs::path opener = dir / "opener";
  test::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\nexit \"${EXIT:-0}\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  struct Case {
    std::string program;
    const char* exit;
    std::string answer;
  };
  // Every error the page gets has its addresses masked, the loopback one too.
  const auto sentence = [&](const char* code) {
    return test::jq(std::string("This PC couldn't open the browser (code ") + code +
                    "). Open http://[address]/t/" + k_known_token + "/ by hand.");
  };
  // A program that can't be found is reported as 127, the shell's usual code for that.
  const Case cases[] = {
      {opener.string(), "0", "null"},
      {opener.string(), "3", sentence("3")},
      {(dir / "missing").string(), "0", sentence("127")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.exit);
    test::EnvGuard program("MONTARO_OPEN_PROGRAM", c.program);
    test::EnvGuard code("EXIT", std::string(c.exit));
    // Removes the previous pass's record, so an opener that never ran can't pass the check below.
    fs::remove(opener.string() + ".args");
    const test::Answer answer = core.call("open_dock");
    EXPECT_EQ(answer.json, c.answer);
    if (c.program == opener.string()) {
      EXPECT_EQ(test::read_file(opener.string() + ".args"), url + "|");
    }
  }
}

}  // namespace
}  // namespace montaro
