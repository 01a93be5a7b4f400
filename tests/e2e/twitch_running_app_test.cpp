// The Twitch link in the running program, against the stand-in Twitch over plain HTTP on
// 127.0.0.1: the device-code sign-in, the tokens kept out of the database in clear, the
// disconnect, and the clip checks with a renewed, a refused and a rate-limited token. Each step
// waits on the stand-in's requests or the program's status; the deadlines only guard against a
// hung run. The sign-in waits Twitch's interval (1 s) on the program's own timers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/json_quoted.hpp"
#include "tests/support/program_database.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/twitch_stand_in.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::json_of;
using test::TwitchRoute;
using test::wall_ms;

constexpr const char* k_client_id = "montarotestclient0000000000000";
constexpr const char* k_expired =
    "The Twitch sign-in expired (after 30 days unused). Connect Twitch again.";
constexpr const char* k_slow_down =
    "Twitch asked Montaro to slow down; it will check again in a minute.";

class TwitchRunningApp : public test::ProgramTest {
 protected:
  fs::path database() const { return test::dev_profile_database(dir.path()); }
  json twitch_keys() const {
    return test::database_rows(
        database(),
        "SELECT key, value FROM settings WHERE key IN ('twitch_access', 'twitch_refresh', "
        "'twitch_user_id', 'twitch_login') ORDER BY key");
  }

  // The program pointed at the stand-in, which speaks plain HTTP on loopback.
  test::TwitchStandIn twitch{k_client_id, test::Transport::plain};
  test::EnvGuard id_url{"MONTARO_TWITCH_ID_URL", twitch.url()};
  test::EnvGuard api_url{"MONTARO_TWITCH_API_URL", twitch.url()};
  test::EnvGuard client_id{"MONTARO_TWITCH_CLIENT_ID", std::string(k_client_id)};

  // Polls the status until it holds; the deadline guards against a hung run only.
  json status_until(test::RunningApp& app, const std::string& what,
                    const std::function<bool(const json&)>& holds) {
    json last;
    const bool held = test::wait_for(
        [&] {
          last = json_of(app.ipc("twitch_status"));
          return holds(last);
        },
        30s);
    EXPECT_TRUE(held) << what << ": " << last.dump();
    return last;
  }

  // `twitch_connect` answers the code; the stand-in answers "pending" twice, then tokens.
  void sign_in(test::RunningApp& app) {
    twitch.set_pending(2);
    const json code = json_of(app.ipc("twitch_connect"));
    ASSERT_TRUE(code.is_object()) << code.dump();
    EXPECT_EQ(code["userCode"], "MONTARO1");
    EXPECT_EQ(code["verificationUri"], twitch.url() + "/activate?device-code=MONTARO1");
    const json pending = json_of(app.ipc("twitch_status"));
    EXPECT_EQ(pending["device"], code) << pending.dump();
    EXPECT_EQ(pending["connected"], false);
    ASSERT_TRUE(twitch.wait_requests(TwitchRoute::users, 1));
    // The name is stored a moment before the sign-in ends and gives up its code.
    const json linked = status_until(app, "linked", [](const json& s) {
      return s["login"] == "TeamStream" && s["device"].is_null();
    });
    EXPECT_EQ(linked["connected"], true);
    EXPECT_TRUE(linked["error"].is_null()) << linked.dump();
    // Three device-grant requests: two answered "pending", then the tokens.
    std::size_t grants = 0;
    for (const auto& post : twitch.requests(TwitchRoute::token)) {
      grants += post.field("grant_type") == "urn:ietf:params:oauth:grant-type:device_code" ? 1 : 0;
    }
    EXPECT_EQ(grants, 3u);
  }
};

TEST_F(TwitchRunningApp, SignsInKeepsNoTokenInClearAndDisconnects) {
  test::RunningApp app(*program, dir.path(), "dev");
  const json before = json_of(app.ipc("twitch_status"));
  EXPECT_EQ(before, json::parse(R"({"configured":true,"connected":false,"login":null,)"
                                R"("device":null,"error":null,"lastCheck":null,"clips":0,)"
                                R"("placed":0,"approximate":0,"waiting":[]})"));

  sign_in(app);
  const std::string access = twitch.access_token();
  const std::string refresh = twitch.refresh_token();
  ASSERT_FALSE(access.empty());
  ASSERT_FALSE(refresh.empty());

  // The page never learns a token.
  const test::Reply shown = app.ipc("twitch_status");
  EXPECT_EQ(shown.body.find(access), std::string::npos) << shown.body;
  EXPECT_EQ(shown.body.find(refresh), std::string::npos) << shown.body;

  // No settings value holds either token in clear; the four keys are there.
  const json keys = twitch_keys();
  ASSERT_EQ(keys.size(), 4u) << keys.dump();
  for (const json& row : test::database_rows(database(), "SELECT key, value FROM settings")) {
    const std::string value = row[1];
    EXPECT_EQ(value.find(access), std::string::npos) << row.dump();
    EXPECT_EQ(value.find(refresh), std::string::npos) << row.dump();
  }
  // Nor any page of the file or its write-ahead log, where an older value might linger.
  for (const char* suffix : {"", "-wal"}) {
    const fs::path file = database().string() + suffix;
    if (!fs::exists(file)) continue;
    const std::string bytes = test::read_file(file);
    EXPECT_EQ(bytes.find(access), std::string::npos) << file;
    EXPECT_EQ(bytes.find(refresh), std::string::npos) << file;
  }
  EXPECT_EQ(keys[1], json::array({"twitch_login", "TeamStream"}));
  EXPECT_EQ(keys[3], json::array({"twitch_user_id", "141981764"}));

  const test::Reply ended = app.ipc("twitch_disconnect");
  ASSERT_EQ(ended.status, 200) << ended.body;
  EXPECT_EQ(ended.body, "null");
  const auto revokes = twitch.requests(TwitchRoute::revoke);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].field("token"), access);
  EXPECT_EQ(revokes[0].field("client_id"), k_client_id);
  EXPECT_EQ(twitch_keys(), json::array());
  const json after = json_of(app.ipc("twitch_status"));
  EXPECT_EQ(after["connected"], false);
  EXPECT_TRUE(after["login"].is_null()) << after.dump();
  EXPECT_TRUE(after["lastCheck"].is_null()) << after.dump();
}

TEST_F(TwitchRunningApp, RenewsTheTokenOnceThenReportsSlowDownAndExpiry) {
  test::RunningApp app(*program, dir.path(), "dev");
  (void)json_of(app.ipc("twitch_status"));  // the database is there once the program answers
  // A stream that ended ten minutes ago, as the OBS link would have recorded it.
  const std::int64_t now = wall_ms();
  test::database_run(database(), "INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (" +
                                     std::to_string(now - 3'600'000) + ", " +
                                     std::to_string(now - 600'000) + ", 0)");
  twitch.add_clip_page(json::array({test::twitch_clip("clip-1", "2026-01-01T00:00:00Z")}),
                       std::nullopt);

  // The sign-in's own user lookup is the last request the first token passes: from then on
  // Twitch refuses it, so the service's check (woken by the sign-in's end) and a check asked
  // for now both meet a 401 with it.
  std::mutex first_mutex;
  std::string first_access;
  twitch.set_handler(TwitchRoute::users, [&](const test::TwitchRequest& request) {
    const std::string current = twitch.access_token();
    {
      std::lock_guard lock(first_mutex);
      first_access = current;
    }
    twitch.expire_access_token();
    if (request.header("Authorization") != "Bearer " + current) {
      return test::twitch_refusal(401, "Invalid OAuth token");
    }
    return test::ScriptedReply::with(
        200, R"({"data":[{"id":"141981764","login":"teamstream","display_name":"TeamStream"}]})");
  });
  sign_in(app);
  const test::Reply checked = app.ipc("twitch_check_now");
  ASSERT_EQ(checked.status, 200) << checked.body;
  const json now_status = json::parse(checked.body, nullptr, false);
  EXPECT_TRUE(now_status["error"].is_null()) << checked.body;
  EXPECT_TRUE(now_status["lastCheck"].is_number()) << checked.body;
  EXPECT_EQ(now_status["clips"], 1) << checked.body;

  const std::string renewed = twitch.access_token();
  std::string old_token;
  {
    std::lock_guard lock(first_mutex);
    old_token = first_access;
  }
  ASSERT_FALSE(old_token.empty());
  ASSERT_FALSE(renewed.empty());
  ASSERT_NE(renewed, old_token);
  auto carrying = [](const test::TwitchSeen& seen, const std::string& token) {
    return std::count_if(
        seen.requests.begin(), seen.requests.end(), [&](const test::TwitchRequest& r) {
          return r.route == TwitchRoute::clips && r.header("Authorization") == "Bearer " + token;
        });
  };
  // Both checks, the service's and the one asked for, end with a GET that carries the new
  // token; each met the old one first unless the renewal came before its first GET.
  ASSERT_TRUE(
      twitch.wait([&](const test::TwitchSeen& seen) { return carrying(seen, renewed) == 2; }, 30s));
  const auto clip_gets = twitch.requests(TwitchRoute::clips);
  std::size_t with_old = 0;
  for (const auto& get : clip_gets) {
    const auto authorization = get.header("Authorization");
    EXPECT_TRUE(authorization == "Bearer " + old_token || authorization == "Bearer " + renewed);
    with_old += authorization == "Bearer " + old_token ? 1 : 0;
  }
  EXPECT_GE(with_old, 1u);
  EXPECT_LE(with_old, 2u);
  EXPECT_EQ(clip_gets.size(), with_old + 2);
  std::size_t refreshes = 0;
  for (const auto& post : twitch.requests(TwitchRoute::token)) {
    refreshes += post.field("grant_type") == "refresh_token" ? 1 : 0;
  }
  EXPECT_EQ(refreshes, 1u);

  // Twitch asks for a pause: the check fails with the slow-down text and the status keeps it.
  twitch.push(TwitchRoute::clips, test::twitch_refusal(429, "Too Many Requests"));
  const test::Reply slowed = app.ipc("twitch_check_now");
  EXPECT_NE(slowed.status, 200);
  EXPECT_EQ(slowed.body, test::jq(k_slow_down));
  EXPECT_EQ(json_of(app.ipc("twitch_status"))["error"], k_slow_down);

  // A refused refresh ends the link's renewal: twitch_refresh goes, the status says to connect
  // again and keeps the name.
  twitch.expire_access_token();
  twitch.refuse_refresh();
  const test::Reply expired = app.ipc("twitch_check_now");
  EXPECT_NE(expired.status, 200);
  EXPECT_EQ(expired.body, test::jq(k_expired));
  const json shown = json_of(app.ipc("twitch_status"));
  EXPECT_EQ(shown["connected"], false) << shown.dump();
  EXPECT_EQ(shown["login"], "TeamStream") << shown.dump();
  EXPECT_EQ(shown["error"], k_expired) << shown.dump();
  const json keys = twitch_keys();
  ASSERT_EQ(keys.size(), 3u) << keys.dump();
  EXPECT_EQ(keys[0][0], "twitch_access");
  EXPECT_EQ(keys[1][0], "twitch_login");
  EXPECT_EQ(keys[2][0], "twitch_user_id");
}


// Bodies a hostile Twitch may send: a text far over the reply cap inside an otherwise good
// reply, and a value nested far deeper than any reader goes.
std::string nested_lists(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}
std::string users_reply_with_login(const std::string& login) {
  return json{{"data", json::array({{{"id", "141981764"}, {"login", login}}})}}.dump();
}

// A sign-in whose tokens arrive but whose account lookup fails is no link: the status says why,
// and no later clip check replaces that with a request to connect first.
TEST_F(TwitchRunningApp, AFailedAccountLookupLeavesTwitchUnconnectedAndSaysWhy) {
  struct Case {
    const char* name;
    std::vector<test::ScriptedReply> users;  // what the lookup's GETs are answered
    std::string error;                       // a part of the status's error
  };
  const std::vector<Case> cases = {
      {"refused twice, before and after the renewal",
       {test::twitch_refusal(401, "Invalid OAuth token"),
        test::twitch_refusal(401, "Invalid OAuth token")},
       "Twitch didn't accept the sign-in. Connect Twitch again."},
      {"a login over the reply cap",
       {test::ScriptedReply::with(200, users_reply_with_login(std::string(5u << 20, 'x')))},
       "larger than"},
      {"nested 100,000 deep",
       {test::ScriptedReply::with(200, R"({"data":)" + nested_lists(100'000) + "}")},
       "recursion limit"},
  };
  test::RunningApp app(*program, dir.path(), "dev");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const test::ScriptedReply& reply : c.users) twitch.push(TwitchRoute::users, reply);
    const std::size_t lookups = twitch.requests(TwitchRoute::users).size();
    const json code = json_of(app.ipc("twitch_connect"));
    ASSERT_TRUE(code.is_object()) << code.dump();
    ASSERT_TRUE(twitch.wait_requests(TwitchRoute::users, lookups + c.users.size()));
    const json ended =
        status_until(app, "the sign-in ended", [](const json& s) { return s["device"].is_null(); });
    EXPECT_EQ(ended["connected"], false) << ended.dump();
    EXPECT_TRUE(ended["login"].is_null()) << ended.dump();
    ASSERT_TRUE(ended["error"].is_string()) << ended.dump();
    EXPECT_NE(ended["error"].get<std::string>().find(c.error), std::string::npos) << ended.dump();
    EXPECT_NE(ended["error"], "Connect Twitch first.") << ended.dump();
  }
}

// The replies a hostile Twitch gave in probing, one sign-in each, then a good sign-in and a
// quit while linked, with a token request on its way: the program ends by itself and cleanly,
// whatever came before.
TEST_F(TwitchRunningApp, HostileRepliesInTurnThenAQuitWhileLinkedEndsCleanly) {
  const std::string device = twitch.url() + "/activate";
  auto device_reply = [&](const json& code) {
    return test::ScriptedReply::with(
        200, json{{"device_code", code},
                  {"expires_in", 1800},
                  {"interval", 1},
                  {"user_code", "HOSTILE"},
                  {"verification_uri", device}}
                 .dump());
  };
  struct Mode {
    const char* name;
    std::vector<std::pair<TwitchRoute, test::ScriptedReply>> replies;
    bool starts;  // whether twitch_connect answers a code
  };
  const std::vector<Mode> modes = {
      {"normal", {}, true},
      {"a 64 MiB device code", {{TwitchRoute::device, device_reply(std::string(64u << 20, 'c'))}},
       false},
      {"wrong types",
       {{TwitchRoute::device,
         test::ScriptedReply::with(200, R"({"device_code":7,"user_code":[],"interval":"x"})")}},
       false},
      {"script in the code",
       {{TwitchRoute::device, device_reply("<script>alert(1)</script>")}},
       true},
      {"429", {{TwitchRoute::device, test::twitch_refusal(429, "Too Many Requests")}}, false},
      {"a token endpoint that never answers", {{TwitchRoute::token, test::twitch_stalled_reply()}},
       true},
      {"slow_down", {{TwitchRoute::token, test::twitch_refusal(400, "slow_down")}}, true},
      {"401",
       {{TwitchRoute::users, test::twitch_refusal(401, "Invalid OAuth token")},
        {TwitchRoute::users, test::twitch_refusal(401, "Invalid OAuth token")}},
       true},
      {"an 80 MiB login",
       {{TwitchRoute::users,
         test::ScriptedReply::with(200, users_reply_with_login(std::string(80u << 20, 'x')))}},
       true},
      {"script in the login",
       {{TwitchRoute::users,
         test::ScriptedReply::with(200, users_reply_with_login("<script>alert(1)</script>"))}},
       true},
      {"100,000 nested lists",
       {{TwitchRoute::users,
         test::ScriptedReply::with(200, R"({"data":)" + nested_lists(100'000) + "}")}},
       true},
      {"normal", {}, true},
  };
  test::RunningApp app(*program, dir.path(), "dev");
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    for (const auto& [route, reply] : mode.replies) twitch.push(route, reply);
    const test::Reply started = app.ipc("twitch_connect");
    ASSERT_EQ(started.status == 200, mode.starts) << started.body.substr(0, 200);
    if (!mode.starts) continue;
    status_until(app, "the sign-in ended", [](const json& s) { return s["device"].is_null(); });
  }
  const json linked = json_of(app.ipc("twitch_status"));
  EXPECT_EQ(linked["connected"], true) << linked.dump();
  EXPECT_EQ(linked["login"], "TeamStream") << linked.dump();

  // One more sign-in whose token request hangs: the quit comes while it is on its way.
  twitch.push(TwitchRoute::token, test::twitch_stalled_reply());
  const std::size_t asked = twitch.requests(TwitchRoute::token).size();
  ASSERT_EQ(app.ipc("twitch_connect").status, 200);
  ASSERT_TRUE(twitch.wait_requests(TwitchRoute::token, asked + 1));
  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  ASSERT_TRUE(app.ends(60s));
  auto ended = app.exit_status();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << "code " << ended->code.value_or(-1) << " signal "
                                << ended->signal.value_or(0);
}

}  // namespace
}  // namespace montaro::e2e
