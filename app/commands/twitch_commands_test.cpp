/*
 * Calls the Twitch commands by name through a CommandCore and compares their replies as JSON text,
 * some with checked-in golden files. The tests plant a link directly: its settings in the core's
 * database, and a TwitchState in memory with the pending code, the last check and the last error.
 * Clips are rows of their own in twitch_clips and outlast a disconnect. MONTARO_TWITCH_CLIENT_ID
 * decides whether a reply says configured, so the tests that compare whole status replies set it
 * before making their core.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/twitch/twitch_state.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/test_support.hpp"

namespace montaro {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_client_id = "montarotestclient0000000000000";
constexpr const char* k_expired =
    "The Twitch sign-in expired (after 30 days unused). Connect Twitch again.";

// MONTARO_UPDATE_GOLDEN=1 rewrites the checked-in file from what was made.
void expect_golden(const std::string& made, const char* name) {
  // The path leads into the source tree, so a rewrite changes the checked-in file itself.
  const fs::path file = fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata" / name;
  // After a rewrite the comparison still runs, but against the text just written, so it says
  // nothing about the content. The newline added here is stripped again below.
  if (std::getenv("MONTARO_UPDATE_GOLDEN") != nullptr) test::write_file(file, made + "\n");
  std::string text = test::read_file(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  EXPECT_EQ(made, text);
}

constexpr const char* k_no_recording =
    "No recording on this PC covers this moment of the stream. If you streamed without "
    "recording, choose the stream's video in Settings › Recording once you've downloaded it.";
constexpr const char* k_no_stream = "Not made during a stream Montaro saw this PC's OBS send.";

// A failed assertion ends only this helper, not the calling test, which goes on with whatever the
// database then holds.
void run_sql(test::CommandCore& core, const std::string& sql) {
  auto connection = core.t.state->lock_database();
  ASSERT_TRUE(connection->db.run(sql).ok()) << sql;
}

// A text as an SQL literal.
std::string sql_text(std::string_view text) {
  // Doubling a single quote keeps it inside the literal: isn't becomes 'isn''t'. The reasons
  // inserted below contain such apostrophes and would otherwise end the literal early.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// One clip of each placement state: exact, approximate (its move failed, so it has a reason
// too), two waiting with a reason, and one no sweep has handled yet; inserted out of time order,
// listed by it.
void five_clips(test::CommandCore& core) {
  // The creation times run 100 seconds apart from c0 to c4, though c3 is inserted first. The clips
  // without a note have note_exact 0 just like the approximate c2, so that column alone can't tell
  // approximate from waiting.
  run_sql(core,
          "INSERT INTO twitch_clips (id, title, creator, url, duration_ms, created_ms, "
          "vod_offset, note_id, note_ws, note_exact, note_file, note_at, reason) VALUES "
          "('c3', 'Late <b>one</b>', 'bea', 'https://clips.twitch.tv/c3', 30000, 1766916300000, "
          "NULL, NULL, NULL, 0, NULL, NULL, " +
              sql_text(k_no_recording) +
              "), "
              "('c1', 'Exact', 'ann', 'https://clips.twitch.tv/c1', 30000, 1766916100000, 95, "
              "'n1', 7, 1, '/v/a.mkv', 95000, NULL), "
              "('c2', 'Approximate', 'ann', 'https://clips.twitch.tv/c2', 30000, 1766916200000, "
              "95, 'n2', 7, 0, '/v/a.mkv', 190000, " +
              sql_text("/v/b.mkv isn't in a folder you share yet.") +
              "), "
              "('c0', 'Early \"quoted\"', 'cy', 'https://clips.twitch.tv/c0', 30000, "
              "1766916000000, NULL, NULL, NULL, 0, NULL, NULL, " +
              sql_text(k_no_stream) +
              "), "
              "('c4', 'New', 'cy', 'https://clips.twitch.tv/c4', 30000, 1766916400000, NULL, "
              "NULL, NULL, 0, NULL, NULL, NULL)");
}

TEST(TwitchCommands, StatusMatchesItsGoldenCopies) {
  struct Case {
    const char* golden;
    bool configured;
    // Settings and clips go straight into the core; the second argument is a plain local state,
    // which the loop stores afterwards.
    std::function<void(test::CommandCore&, twitch::TwitchState&)> set_up;
  };
  const Case cases[] = {
      {"twitch_status_not_configured.json", false, [](test::CommandCore&, twitch::TwitchState&) {}},
      {"twitch_status_signing_in.json", true,
       [](test::CommandCore&, twitch::TwitchState& s) {
         s.device = twitch::DeviceCode{"WDJB-MJHT", "https://www.twitch.tv/activate"};
       }},
      {"twitch_status_connected.json", true,
       [](test::CommandCore& core, twitch::TwitchState& s) {
         // Both token values contain the word "token", which lets the search after the golden
         // comparison notice either one in a reply.
         core.t.set("twitch_access", "access-token");
         core.t.set("twitch_refresh", "refresh-token");
         core.t.set("twitch_user_id", "141981764");
         core.t.set("twitch_login", "Ann Streams");
         five_clips(core);
         s.last_check = 1766920000123;
       }},
      // The refused refresh took `twitch_refresh` away; the rest of the link stays.
      {"twitch_status_expired.json", true,
       [](test::CommandCore& core, twitch::TwitchState& s) {
         core.t.set("twitch_access", "access-token");
         core.t.set("twitch_user_id", "141981764");
         core.t.set("twitch_login", "Ann Streams");
         five_clips(core);
         s.last_check = 1766920000123;
         s.error = k_expired;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    test::EnvGuard client_id("MONTARO_TWITCH_CLIENT_ID",
                             c.configured ? std::optional<std::string>(k_client_id) : std::nullopt);
    test::CommandCore core{std::nullopt};
    twitch::TwitchState state;
    c.set_up(core, state);
    twitch::update_twitch_state(*core.t.state, [&](twitch::TwitchState& s) { s = state; });
    const test::Answer answer = core.call("twitch_status");
    ASSERT_TRUE(answer.ok) << answer.json;
    expect_golden(answer.json, c.golden);
    // This doesn't depend on the golden file, so a token in the reply fails the test even while
    // the copies are being rewritten.
    EXPECT_EQ(answer.json.find("token"), std::string::npos) << answer.json;
  }
}

TEST(TwitchCommands, StatusFailsWithTheDatabaseTextWhenTheClipsCantBeRead) {
  test::CommandCore core{std::nullopt};
  twitch::update_twitch_state(*core.t.state, [](twitch::TwitchState& s) { s.error = "kept"; });
  // With the table gone the clip query really fails, and the reply carries the database's message,
  // recognised by the table's name in it.
  run_sql(core, "DROP TABLE twitch_clips");
  const test::Answer answer = core.call("twitch_status");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("twitch_clips"), std::string::npos) << answer.json;
  // A failed status is only reported: it doesn't replace the stored error, as a failed check does
  // in the next test.
  EXPECT_EQ(twitch::copy_twitch_state(*core.t.state).error, "kept");
}

TEST(TwitchCommands, CheckNowKeepsItsOutcomeAndTellsTheWindows) {
  test::EnvGuard client_id("MONTARO_TWITCH_CLIENT_ID", k_client_id);
  test::CommandCore core{std::nullopt};
  // Nothing is linked yet, so the check is refused. The refusal is both returned and stored as the
  // state's error, which is why a later status shows it.
  const test::Answer refused = core.call("twitch_check_now");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, test::jq("Connect Twitch first."));
  EXPECT_EQ(core.count("twitch-changed"), 1);
  const test::Answer shown = core.call("twitch_status");
  EXPECT_NE(shown.json.find(R"("error":"Connect Twitch first.")"), std::string::npos) << shown.json;

  // Linked, with no stream in the last hours: the check asks Twitch nothing and succeeds.
  core.t.set("twitch_user_id", "141981764");
  // No access token is set, yet these settings are enough for the reply below to say connected.
  core.t.set("twitch_refresh", "refresh-token");
  core.t.set("twitch_login", "ann");
  const test::Answer checked = core.call("twitch_check_now");
  ASSERT_TRUE(checked.ok) << checked.json;
  // Comparing the whole reply shows that success cleared the earlier refusal. lastCheck stays
  // null, as Twitch wasn't asked.
  EXPECT_EQ(checked.json,
            R"({"configured":true,"connected":true,"login":"ann","device":null,"error":null,)"
            R"("lastCheck":null,"clips":0,"placed":0,"approximate":0,"waiting":[]})");
  EXPECT_EQ(core.count("twitch-changed"), 2);
  EXPECT_EQ(core.call("twitch_status").json, checked.json);
}

// Without an access token nothing is sent to Twitch; the clips stay, the link's keys and state go.
TEST(TwitchCommands, DisconnectAnswersNullAndKeepsTheClips) {
  test::EnvGuard client_id("MONTARO_TWITCH_CLIENT_ID", k_client_id);
  test::CommandCore core{std::nullopt};
  core.t.set("twitch_refresh", "refresh-token");
  core.t.set("twitch_user_id", "141981764");
  core.t.set("twitch_login", "Ann Streams");
  five_clips(core);
  // Both fields get a value first, so that the nulls in the status below mean cleared and not
  // merely unset.
  twitch::update_twitch_state(*core.t.state, [](twitch::TwitchState& s) {
    s.last_check = 1766920000123;
    s.error = "kept until now";
  });
  const test::Answer ended = core.call("twitch_disconnect");
  ASSERT_TRUE(ended.ok) << ended.json;
  EXPECT_EQ(ended.json, "null");
  // Of the five clips, c1 and c2 have notes, so placed is 2, and c2 is the inexact one. c0 and c3
  // wait, in order of time; c2's reason doesn't put it among them. c4 has neither note nor reason
  // and counts only in clips.
  EXPECT_EQ(core.call("twitch_status").json,
            R"({"configured":true,"connected":false,"login":null,"device":null,"error":null,)"
            R"("lastCheck":null,"clips":5,"placed":2,"approximate":1,"waiting":[)"
            R"(["Early \"quoted\"",)" +
                test::jq(k_no_stream) + R"(],["Late <b>one</b>",)" + test::jq(k_no_recording) +
                "]]}");
  for (const char* key : {"twitch_refresh", "twitch_user_id", "twitch_login"}) {
    EXPECT_FALSE(core.setting(key).has_value()) << key;
  }
}

TEST(TwitchCommands, CancelEndsThePendingSignInAndAnswersNull) {
  test::EnvGuard client_id("MONTARO_TWITCH_CLIENT_ID", k_client_id);
  test::CommandCore core{std::nullopt};
  twitch::update_twitch_state(*core.t.state, [](twitch::TwitchState& s) {
    s.device = twitch::DeviceCode{"WDJB-MJHT", "https://www.twitch.tv/activate"};
  });
  const test::Answer cancelled = core.call("twitch_cancel");
  ASSERT_TRUE(cancelled.ok) << cancelled.json;
  EXPECT_EQ(cancelled.json, "null");
  EXPECT_FALSE(twitch::copy_twitch_state(*core.t.state).device.has_value());
}

TEST(TwitchCommands, OpenTwitchPageRefusesAnyOtherAddress) {
  test::CommandCore core{std::nullopt};
  // Another host, a quote mark after the right host and another scheme get the same refusal. jq
  // escapes the quote, so the argument stays valid JSON and it is the address that is refused.
  for (const char* url : {"https://example.com/", "https://www.twitch.tv/x\"y", "file:///etc"}) {
    SCOPED_TRACE(url);
    const test::Answer answer =
        core.call("open_twitch_page", std::string(R"({"url":)") + test::jq(url) + "}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, test::jq("That isn't a Twitch page."));
  }
}

}  // namespace
}  // namespace montaro
