/*
 * Checks the two-factor calls against a local scripted HTTP server: first what they send, then how
 * they take the replies. The first test compares method, path, body and content type of each call,
 * the second feeds good, incomplete and refusing replies.
 */
#include <gtest/gtest.h>

#include "app/server/calls.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::server {
namespace {

using test::HttpFixture;
using test::ScriptedReply;

// A complete setup reply, used wherever a call must succeed.
constexpr std::string_view k_setup = R"({"secret":"JBSWY3DPEHPK3PXP","uri":"otpauth://x"})";

// The arguments contain stray spaces on purpose: " 12 34 " must arrive in the body unchanged,
// which shows that the calls do not tidy up what was typed.
TEST(TotpCalls, SendTheirPathsAndBodies) {
  struct Case {
    const char* what;
    std::function<bool(const ApiClient&)> call;
    const char* path;
    const char* body;
  } cases[] = {
      {"auth_totp", [](const ApiClient& c) { return auth_totp(c, " a@b.c", " 12 34 ").ok(); },
       "/v1/auth/totp", R"({"email":" a@b.c","code":" 12 34 "})"},
      {"start with a code",
       [](const ApiClient& c) { return post_totp_start(c, std::string("77 ")).ok(); },
       "/v1/me/totp/start", R"({"code":"77 "})"},
      {"start without a code",
       [](const ApiClient& c) { return post_totp_start(c, std::nullopt).ok(); },
       "/v1/me/totp/start", ""},
      {"confirm", [](const ApiClient& c) { return post_totp_confirm(c, "1 2").ok(); },
       "/v1/me/totp/confirm", R"({"code":"1 2"})"},
  };
  for (const Case& c : cases) {
    // A new server for each case, so the recorded requests belong to that case alone.
    HttpFixture server;
    server.set_handler([](const test::RecordedRequest& r) {
      // The reply has to fit the call, since decoding is strict: the confirm path gets backup
      // codes, the others the setup record.
      return ScriptedReply::with(200, r.target.ends_with("confirm")
                                          ? std::string(R"({"backup_codes":["a","b"]})")
                                          : std::string(k_setup));
    });
    EXPECT_TRUE(c.call(new_api_client(server.url(), std::string("tok")))) << c.what;
    auto requests = server.requests();
    // Has to stop the test on a mismatch, as the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].method, "POST") << c.what;
    EXPECT_EQ(requests[0].target, c.path) << c.what;
    EXPECT_EQ(requests[0].body, c.body) << c.what;
    // The first character of an empty body is the terminator, so the case without a code expects
    // no Content-Type header.
    EXPECT_EQ(requests[0].header("Content-Type"),
              *c.body ? std::optional<std::string>("application/json") : std::nullopt)
        << c.what;
  }
}

TEST(TotpCalls, DecodeTheirRepliesStrictly) {
  HttpFixture server;
  auto client = new_api_client(server.url(), std::nullopt);
  server.push(ScriptedReply::with(200, std::string(k_setup)));
  auto setup = auth_totp(client, "a@b.c", "1");
  ASSERT_TRUE(setup) << setup.error().full_text();
  EXPECT_EQ(setup->secret, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(setup->uri, "otpauth://x");

  // An empty list of backup codes is a valid reply; only a missing key is an error.
  server.push(ScriptedReply::with(200, R"({"backup_codes":[]})"));
  auto on = post_totp_confirm(client, "1");
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->backup_codes.empty());

  // Required keys: a reply without one fails the call.
  server.push(ScriptedReply::with(200, R"({"secret":"S"})"));
  EXPECT_FALSE(post_totp_start(client, std::nullopt));
  server.push(ScriptedReply::with(200, R"({})"));
  EXPECT_FALSE(post_totp_confirm(client, "1"));

  // The service's codes keep their texts exactly.
  server.push(ScriptedReply::with(401, R"({"code":"totp_required","message":"Enter it."})"));
  auto asked = post_totp_start(client, std::nullopt);
  ASSERT_FALSE(asked);
  // The error's text is the service's code, not its message "Enter it.", so callers can recognise
  // it.
  EXPECT_EQ(asked.error().full_text(), "totp_required");
}

}  // namespace
}  // namespace montaro::server
