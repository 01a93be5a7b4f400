#include "app/twitch/twitch_http.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/twitch/testing/twitch_fixture.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::twitch {
namespace {

using test::ScriptedReply;
using test::TwitchRoute;
using testing::TwitchFixture;

TEST(TwitchPostForm, SendsTheEncodedPairsWithOnlyAContentType) {
  TwitchFixture f;
  // The empty `scopes` value is deliberate: the pair must still go out as `scopes=` and not be
  // dropped.
  auto reply = f.app.run(twitch_post_form(f.app.app, f.twitch.url() + "/oauth2/device",
                                          {{"client_id", f.twitch.client_id()}, {"scopes", ""}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  ASSERT_NE(reply->body.find("device_code"), nullptr);

  auto seen = f.twitch.requests(TwitchRoute::device);
  // Stops here on any other count, since the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "client_id=" + f.twitch.client_id() + "&scopes=");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Beside the transport's own lines (Host, Accept, Content-Length) only the Content-Type.
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Content-Length" ||
                name == "Content-Type")
        << name;
  }
}

// One scripted reply and what the post must make of it. `reply` is a function because the
// redirect's target is a server started inside the loop, so its address isn't known when the table
// is built.
struct ReplyCase {
  std::string name;
  std::function<ScriptedReply(const std::string& elsewhere)> reply;
  std::uint16_t status;
  std::string body;  // compact JSON
};

// Every status is a reply; a body that isn't JSON or is over the cap is null; a redirect is
// handed back, never followed.
TEST(TwitchPostForm, HandsBackEveryStatusWithItsJsonOrNull) {
  // The huge body is 10 << 20 = 10485760 bytes against a cap of 4194304, so it comes back null
  // although its status is 200. The refusal shows the opposite: a 400 keeps its JSON.
  const std::vector<ReplyCase> cases = {
      {"refusal",
       [](const std::string&) { return test::twitch_refusal(400, "authorization_pending"); }, 400,
       R"({"error":"Bad Request","message":"authorization_pending","status":400})"},
      {"html", [](const std::string&) { return test::twitch_html_reply(502); }, 502, "null"},
      {"huge", [](const std::string&) { return test::twitch_huge_reply(10u << 20); }, 200, "null"},
      {"redirect",
       [](const std::string& elsewhere) { return ScriptedReply::redirect(307, elsewhere); }, 307,
       "null"},
  };
  for (const auto& c : cases) {
    // New servers for each case, so no queued reply or recorded request carries over from the one
    // before.
    TwitchFixture f;
    test::HttpFixture other;
    f.twitch.push(TwitchRoute::token, c.reply(other.url() + "/oauth2/token"));
    auto reply = f.app.run(twitch_post_form(f.app.app, f.twitch.url() + "/oauth2/token",
                                            {{"client_id", f.twitch.client_id()}}));
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status) << c.name;
    // Compared as text, so the order of the members counts too; a null body dumps as `null`.
    EXPECT_EQ(reply->body.dump(), c.body) << c.name;
    // This matters for the redirect case, the only one that uses the other server's address.
    EXPECT_TRUE(other.requests().empty()) << c.name;
  }
}

TEST(TwitchHttpGet, SendsTheClientIdThenTheTokenAndFollowsNoRedirect) {
  TwitchFixture f;
  test::HttpFixture other;
  f.twitch.push(TwitchRoute::users, ScriptedReply::redirect(302, other.url() + "/helix/users"));
  auto reply = f.app.run(
      twitch_http_get(f.app.app, f.twitch.url() + "/helix/users", "the-client", "the-token"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(reply->body_error, std::nullopt);
  // The other host never sees the token.
  EXPECT_TRUE(other.requests().empty());

  auto seen = f.twitch.requests(TwitchRoute::users);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // Leaves out the transport's own lines but keeps the order of the rest, so the comparison below
  // also proves that Client-Id comes before Authorization.
  std::vector<std::pair<std::string, std::string>> own;
  for (const auto& header : seen[0].headers) {
    if (header.first != "Host" && header.first != "Accept") own.push_back(header);
  }
  EXPECT_EQ(
      own, (test::HeaderLines{{"Client-Id", "the-client"}, {"Authorization", "Bearer the-token"}}));
}

// Unlike the post, which only leaves its body null, the GET has to say why the body is missing
// while still giving the status.
TEST(TwitchHttpGet, ABodyOverTheCapIsABodyError) {
  TwitchFixture f;
  f.twitch.push(TwitchRoute::users, test::twitch_huge_reply(10u << 20));
  auto reply =
      f.app.run(twitch_http_get(f.app.app, f.twitch.url() + "/helix/users", "c", "token-text"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  ASSERT_TRUE(reply->body_error);
  // The number is the cap written out: 4 << 20 = 4 * 1048576 = 4194304.
  EXPECT_NE(reply->body_error->find("larger than 4194304 bytes"), std::string::npos)
      << *reply->body_error;
  EXPECT_EQ(reply->body_error->find("127.0.0.1"), std::string::npos) << *reply->body_error;
}

// The token carries a line break and a whole second header. The carriage return, 0x0D, is below
// 0x20, so the GET gives up before any request is made, and the server's list stays empty.
TEST(TwitchHttpGet, ATokenThatIsNoHeaderValueIsNeverSent) {
  TwitchFixture f;
  auto got = f.app.run(
      twitch_http_get(f.app.app, f.twitch.url() + "/helix/users", "c", "tok\r\nX-Other: 1"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "Couldn't reach Twitch: the client id or access token is not a valid header value");
  EXPECT_TRUE(f.twitch.requests().empty());
}

// The client trusts only the system's certificates: a stand-in with its own CA is refused.
TEST(TwitchHttp, AnUntrustedCertificateCannotReachTwitch) {
  TwitchFixture f;
  test::TwitchStandIn tls;
  auto posted =
      f.app.run(twitch_post_form(f.app.app, tls.url() + "/oauth2/device", {{"client_id", "x"}}));
  ASSERT_FALSE(posted);
  EXPECT_TRUE(posted.error().starts_with("Couldn't reach Twitch: ")) << posted.error();
  EXPECT_EQ(posted.error().find("127.0.0.1"), std::string::npos) << posted.error();
  auto got = f.app.run(twitch_http_get(f.app.app, tls.url() + "/helix/users", "x", "secret-tok"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Couldn't reach Twitch: ")) << got.error();
  EXPECT_EQ(got.error().find("secret-tok"), std::string::npos);
  // The connection is refused before any HTTP is sent, so neither the form nor the token reached
  // the server.
  EXPECT_TRUE(tls.requests().empty());
}

}  // namespace
}  // namespace montaro::twitch
