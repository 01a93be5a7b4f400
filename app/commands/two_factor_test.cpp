#include <gtest/gtest.h>

#include <ctime>

#include "app/core/app_state.hpp"
#include "service/detail/two_factor.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::commands {
namespace {

using test::Answer;
using test::HttpFixture;
using test::ScriptedReply;

using test::jq;

constexpr std::string_view k_setup = R"({"secret":"JBSWY3DPEHPK3PXP","uri":"otpauth://t/a"})";
// Left without its closing brace, so that a status case can add fields before closing the object.
constexpr std::string_view k_me = R"({"user":{"id":1,"email":"a@b.c"},"device_id":2,"devices":[])";

// A development profile whose service is a scripted loopback server, signed in with "tok".
class TwoFactorScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    core.t.set("server_url", server.url());
    core.t.set("session_token", "tok");
  }
  // Counts over the whole database, so the number grows across the cases of one test.
  int activity_rows() {
    auto lock = core.t.state->lock_database();
    return static_cast<int>(*lock->db.query_int(
        "SELECT COUNT(*) FROM activity WHERE kind = 'account' AND text = 'Two-factor sign-in set "
        "up' AND workspace_id IS NULL AND project IS NULL"));
  }

  // Declared before the core and so destroyed after it: the core has its server for as long as it
  // lives.
  HttpFixture server;
  test::CommandCore core{"dev"};
};

TEST_F(TwoFactorScripted, ArgumentErrorsSendNothing) {
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  } cases[] = {
      {"totp_confirm", "{}", "command totp_confirm missing required key code"},
      {"totp_confirm", R"({"code":null})",
       "invalid args `code` for command `totp_confirm`: invalid type: null, expected a string"},
      {"totp_start", R"({"code":5})",
       "invalid args `code` for command `totp_start`: invalid type: integer `5`, expected a "
       "string"},
      {"sign_in_setup", R"({"code":"1"})", "command sign_in_setup missing required key email"},
      {"sign_in_setup", R"({"email":"a@b.c","code":true})",
       "invalid args `code` for command `sign_in_setup`: invalid type: boolean `true`, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    Answer answer = core.call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json, jq(c.reply)) << c.name << " " << c.args;
  }
  // One check covers all the calls above: arguments are read before the handler runs, so a bad one
  // stops the command before any request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TwoFactorScripted, StartSendsATrimmedCodeOrNoBody) {
  struct Case {
    const char* args;
    // Empty means no body at all, not a code of null. Blanks include Unicode spaces such as
    // U+3000, and only the ends are trimmed: " 12 34\n" is sent as "12 34".
    const char* body;
  } cases[] = {
      {"{}", ""},
      {R"({"code":null})", ""},
      {R"({"code":""})", ""},
      {R"({"code":" \t\u3000 "})", ""},
      {R"({"code":" 12 34\n"})", R"({"code":"12 34"})"},
      {R"({"code":"abcd-efgh"})", R"({"code":"abcd-efgh"})"},
  };
  server.set_handler(
      [](const test::RecordedRequest&) { return ScriptedReply::with(200, std::string(k_setup)); });
  for (const Case& c : cases) {
    Answer answer = core.call("totp_start", c.args);
    ASSERT_TRUE(answer.ok) << c.args << " " << answer.json;
    // The service sent the secret in one piece; the page gets it in groups of four. Only the start
    // is compared, as the QR drawing follows.
    EXPECT_TRUE(answer.json.starts_with(R"({"secret":"JBSW Y3DP EHPK 3PXP","qrSvg":"<?xml )"))
        << answer.json;
    auto request = server.requests().back();
    EXPECT_EQ(request.method + " " + request.target, "POST /v1/me/totp/start");
    EXPECT_EQ(request.body, c.body) << c.args;
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  }
}

TEST_F(TwoFactorScripted, ConfirmSendsTheCodeUnchangedAndLogsOnlyOnSuccess) {
  struct Case {
    ScriptedReply reply;
    bool ok;
    const char* answer;
    // Rows add up because the cases share one core: 0 after the refusal, 1 and 2 after the two
    // successes, then still 2, since a 200 without its backup_codes fails before the activity is
    // logged. An empty list is still a success.
    int rows_after;
  } cases[] = {
      {ScriptedReply::with(400, R"({"code":"totp_wrong","message":"That code is wrong."})"), false,
       R"("That code is wrong.")", 0},
      {ScriptedReply::with(200, R"({"backup_codes":["ab-cd","ef-gh"]})"), true,
       R"(["ab-cd","ef-gh"])", 1},
      {ScriptedReply::with(200, R"({"backup_codes":[]})"), true, "[]", 2},
      {ScriptedReply::with(200, R"({"codes":[]})"), false, nullptr, 2},
  };
  for (const Case& c : cases) {
    server.push(c.reply);
    int activity_events = core.count("activity-changed");
    Answer answer = core.call("totp_confirm", R"({"code":" 12 34 "})");
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    if (c.answer) {
      EXPECT_EQ(answer.json, c.answer);
    }
    // Unlike totp_start, confirming leaves the spaces at both ends for the service to judge.
    EXPECT_EQ(server.requests().back().body, R"({"code":" 12 34 "})");
    EXPECT_EQ(activity_rows(), c.rows_after) << answer.json;
    EXPECT_EQ(core.count("activity-changed"), activity_events + (c.ok ? 1 : 0));
  }
  // A reply without its list fails with the JSON reader's text.
  server.push(ScriptedReply::with(200, R"({"codes":[]})"));
  Answer bad = core.call("totp_confirm", R"({"code":"1"})");
  EXPECT_NE(bad.json.find("error decoding response body"), std::string::npos) << bad.json;
}

TEST_F(TwoFactorScripted, StatusReadsTheTwoFactorFieldsOfMe) {
  // Missing two-factor fields read as off and 0, and a negative count passes through unclamped.
  // The last reply fails for its missing `devices`, although it has `totp`.
  struct Case {
    std::string reply;
    bool ok;
    std::string answer;
  } cases[] = {
      {std::string(k_me) + "}", true, R"({"on":false,"backupsLeft":0})"},
      {std::string(k_me) + R"(,"totp":true,"totp_backups_left":7})", true,
       R"({"on":true,"backupsLeft":7})"},
      {std::string(k_me) + R"(,"totp":false,"totp_backups_left":-3})", true,
       R"({"on":false,"backupsLeft":-3})"},
      {R"({"user":{"id":1,"email":"a@b.c"},"device_id":2,"totp":true})", false, ""},
  };
  for (const Case& c : cases) {
    server.push(ScriptedReply::with(200, c.reply));
    Answer answer = core.call("totp_status");
    EXPECT_EQ(answer.ok, c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(answer.json, c.answer);
    }
    EXPECT_EQ(server.requests().back().method + " " + server.requests().back().target,
              "GET /v1/me");
  }
}

TEST_F(TwoFactorScripted, SignInSetupSendsNoTokenAndFieldsUnchanged) {
  server.push(ScriptedReply::with(200, std::string(k_setup)));
  Answer answer = core.call("sign_in_setup", R"({"code":" 0042 ","email":" Ann@Example.com"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(answer.json.starts_with(R"({"secret":"JBSW Y3DP EHPK 3PXP","qrSvg":")"));
  auto request = server.requests().back();
  EXPECT_EQ(request.method + " " + request.target, "POST /v1/auth/totp");
  // The arguments came with the code first, but the body has the request's own field order.
  // Neither the spaces nor the capital letter are touched.
  EXPECT_EQ(request.body, R"({"email":" Ann@Example.com","code":" 0042 "})");
  // SetUp stored "tok", so a missing header means the command left the token out, not that there
  // was none.
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

// The service codes reach the page as whole texts; only the signed-in commands forget the
// session on "signed_out".
TEST_F(TwoFactorScripted, ServiceCodesAndSigningOut) {
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
    // For totp_required and totp_setup the page gets the bare code, for signed_out a fixed
    // sentence; the service's message is dropped.
    const char* answer;
    // The status is 401 in every case, yet the first two keep the session: what counts is the
    // "signed_out" code together with the command, since sign_in_setup keeps the session even
    // then.
    bool forgets;
  } cases[] = {
      {"totp_start", "{}", R"({"code":"totp_required","message":"Enter the code."})",
       "totp_required", false},
      {"sign_in_setup", R"({"email":"a@b.c","code":"1"})",
       R"({"code":"totp_setup","message":"Set it up."})", "totp_setup", false},
      {"sign_in_setup", R"({"email":"a@b.c","code":"1"})",
       R"({"code":"signed_out","message":"Gone."})", "You were signed out. Please sign in again.",
       false},
      {"totp_status", "{}", R"({"code":"signed_out","message":"Gone."})",
       "You were signed out. Please sign in again.", true},
      {"totp_confirm", R"({"code":"1"})", R"({"code":"signed_out","message":"Gone."})",
       "You were signed out. Please sign in again.", true},
      {"totp_start", R"({"code":"1"})", R"({"code":"signed_out","message":"Gone."})",
       "You were signed out. Please sign in again.", true},
  };
  for (const Case& c : cases) {
    // An earlier case may have forgotten the token, so each one starts with it stored again.
    core.t.set("session_token", "tok");
    int changed = core.count("account-changed");
    server.push(ScriptedReply::with(401, c.reply));
    Answer answer = core.call(c.name, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, jq(c.answer)) << c.name;
    EXPECT_EQ(core.setting("session_token").has_value(), !c.forgets) << c.name;
    EXPECT_EQ(core.count("account-changed"), changed + (c.forgets ? 1 : 0)) << c.name;
  }
}

TEST_F(TwoFactorScripted, AProvisioningTextTooLongForAQrCode) {
  // A QR code holds at most 2953 bytes, so a text of 3000 can't fit at any size.
  std::string reply = R"({"secret":"S","uri":")" + std::string(3000, 'x') + "\"}";
  for (const char* name : {"totp_start", "sign_in_setup"}) {
    server.push(ScriptedReply::with(200, reply));
    Answer answer = core.call(name, R"({"email":"a@b.c","code":"1"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, jq("data too long")) << name;
  }
  EXPECT_TRUE(core.setting("session_token").has_value());
}

// The secret as the page shows it, back in one piece for computing codes.
std::string secret_of(const std::string& view_json) {
  // 10 is the length of "secret":" with its quotes and colon, so start is the first character of
  // the value. Dropping the spaces turns "JBSW Y3DP" back into "JBSWY3DP".
  auto start = view_json.find("\"secret\":\"") + 10;
  std::string secret;
  for (char c : view_json.substr(start, view_json.find('"', start) - start)) {
    if (c != ' ') secret += c;
  }
  return secret;
}

std::string code_now(const std::string& secret, int steps_ahead) {
  // Dividing the clock by the period gives the current time step, which steps_ahead shifts; the
  // callers here pass 0. The service's own function makes the code, so both sides compute it
  // alike.
  return service::detail::totp_code(
      secret, std::time(nullptr) / service::detail::k_totp_period + steps_ahead);
}

// The real stand-in service, through whole set-ups.
class TwoFactorWithTheService : public ::testing::Test {
 protected:
  void start(std::vector<std::string> service_args = {}) {
    service.emplace(service_dir / "data", std::move(service_args));
    core.t.set("server_url", service->url());
  }
  Answer sign_in(const std::string& email, std::optional<std::string> totp = std::nullopt) {
    EXPECT_TRUE(core.call("sign_in_start", "{\"email\":" + jq(email) + "}").ok);
    code = service->last_code(email);
    std::string args = "{\"email\":" + jq(email) + ",\"code\":" + jq(code);
    if (totp) args += ",\"totp\":" + jq(*totp);
    return core.call("sign_in_verify", args + "}");
  }

  // Declared first and so removed last, once the core and the service that uses the directory are
  // gone.
  test::TempDir service_dir;
  std::optional<test::StandInService> service;
  test::CommandCore core{"dev"};
  std::string code;
};

TEST_F(TwoFactorWithTheService, SetUpForTheSignedInAccountAndAgainForANewPhone) {
  start();
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  EXPECT_EQ(core.call("totp_status").json, R"({"on":false,"backupsLeft":0})");
  Answer setup = core.call("totp_start");
  ASSERT_TRUE(setup.ok) << setup.json;
  std::string secret = secret_of(setup.json);
  EXPECT_EQ(secret.size(), 32u);

  // The letter keeps this code from being right by chance. The refusal leaves the set-up pending,
  // as the same secret is confirmed next.
  Answer wrong = core.call("totp_confirm", R"({"code":"000000x"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(core.call("totp_status").json, R"({"on":false,"backupsLeft":0})");

  Answer on = core.call("totp_confirm", "{\"code\":" + jq(code_now(secret, 0)) + "}");
  ASSERT_TRUE(on.ok) << on.json;
  auto backups = json::read_text<std::vector<std::string>>(on.json);
  ASSERT_TRUE(backups);
  ASSERT_EQ(backups->size(), 10u);
  EXPECT_EQ(core.call("totp_status").json, R"({"on":true,"backupsLeft":10})");

  // A new phone: the old one's code, or a backup code, is asked for first.
  Answer asked = core.call("totp_start", R"({"code":"  "})");
  EXPECT_EQ(asked.json, jq("totp_required"));
  EXPECT_EQ(asked.code, "service.totp_required");  // what the two-factor panel keys on
  // A backup code stands in for the old phone's code; its added spaces are trimmed before sending,
  // and it is used up, so ten become nine. The new secret isn't confirmed here, and two-factor
  // stays on meanwhile.
  Answer again = core.call("totp_start", "{\"code\":" + jq(" " + backups->front() + " ") + "}");
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_NE(secret_of(again.json), secret);
  EXPECT_EQ(core.call("totp_status").json, R"({"on":true,"backupsLeft":9})");
}

TEST_F(TwoFactorWithTheService, SetUpAtSignInWhenTheServiceDemandsIt) {
  start({"--require-totp"});
  core.t.set("session_token", "a-stored-token");
  Answer refused = sign_in("bob@example.com");
  EXPECT_EQ(refused.json, jq("totp_setup"));
  EXPECT_EQ(refused.code, "service.totp_setup");

  Answer wrong = core.call("sign_in_setup", R"({"email":"bob@example.com","code":"999999"})");
  EXPECT_FALSE(wrong.ok);
  // Uses the emailed code that the refused sign-in left in `code`; neither that refusal nor the
  // wrong attempt above has used it up.
  Answer setup =
      core.call("sign_in_setup", "{\"email\":\"bob@example.com\",\"code\":" + jq(code) + "}");
  ASSERT_TRUE(setup.ok) << setup.json;
  EXPECT_EQ(core.setting("session_token"), "a-stored-token");  // nothing stored, nothing forgotten

  // Signing in again, now with a code from the new secret, completes the set-up without
  // totp_confirm, and the reply is the list of backup codes.
  Answer verified = sign_in("bob@example.com", code_now(secret_of(setup.json), 0));
  ASSERT_TRUE(verified.ok) << verified.json;
  auto backups = json::read_text<std::vector<std::string>>(verified.json);
  ASSERT_TRUE(backups);
  EXPECT_EQ(backups->size(), 10u);
  // This call needs a session, so it also shows that the sign-in stored one in place of the
  // planted token.
  EXPECT_EQ(core.call("totp_status").json, R"({"on":true,"backupsLeft":10})");
}

}  // namespace
}  // namespace montaro::commands
