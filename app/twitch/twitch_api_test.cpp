#include "app/twitch/twitch_api.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/twitch/testing/twitch_fixture.hpp"
#include "app/twitch/twitch_state.hpp"

namespace montaro::twitch {
namespace {

using test::TwitchRequest;
using test::TwitchRoute;
using test::TwitchStandIn;
using testing::TwitchFixture;

// The sign-in posts to the token route as well, with the device grant, so the grant type is what
// tells a renewal from it.
std::vector<TwitchRequest> refreshes(const TwitchStandIn& twitch) {
  std::vector<TwitchRequest> out;
  for (auto& request : twitch.requests(TwitchRoute::token)) {
    if (request.field("grant_type") == "refresh_token") out.push_back(request);
  }
  return out;
}

TEST(TwitchApiGet, WithoutATokenAsksNothing) {
  TwitchFixture f;
  auto got = f.app.run(twitch_api_get(f.app.app, "/helix/users"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Connect Twitch first.");
  // Counts requests on all routes: a missing access token must not start a renewal either.
  EXPECT_TRUE(f.twitch.requests().empty());
}

TEST(TwitchApiGet, ARefusedTokenIsRenewedOnceAndTheSecondGetCarriesTheNewOne) {
  TwitchFixture f;
  f.twitch.set_user("42", "crew", "Crew");
  f.sign_in();
  const std::string old_refresh = f.twitch.refresh_token();
  f.twitch.expire_access_token();

  auto got = f.app.run(twitch_api_get(f.app.app, "/helix/users"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"({"data":[{"display_name":"Crew","id":"42","login":"crew"}]})");

  auto sent = refreshes(f.twitch);
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so the order in which the form's fields are added matters here.
  EXPECT_EQ(sent[0].body, "client_id=" + f.twitch.client_id() +
                              "&grant_type=refresh_token&refresh_token=" + old_refresh);
  // The client id and refresh token travel in the form alone; the headers of an API read don't
  // belong on a token request.
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("Client-Id"), std::nullopt);
  auto gets = f.twitch.requests(TwitchRoute::users);
  // The first GET was refused with the expired token; index 1 is the retry.
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].header("Authorization"), "Bearer " + f.twitch.access_token());
  EXPECT_EQ(gets[1].header("Client-Id"), f.twitch.client_id());
  // Both tokens must be stored, or the next renewal would send a refresh token that has been
  // replaced.
  EXPECT_EQ(f.setting("twitch_access"), f.twitch.access_token());
  EXPECT_EQ(f.setting("twitch_refresh"), f.twitch.refresh_token());
}

struct FailureCase {
  std::string name;
  std::string path;
  std::function<void(TwitchStandIn&)> script;
  std::string text;
  // Counts the users route alone, so the clips case expects 0 although it sends a GET.
  std::size_t gets;
  std::size_t refreshes;
  // False only where Twitch refuses the refresh token itself; after a 500 it must still be there.
  bool refresh_kept = true;
  bool renewed = false;  // the refresh succeeded and stored new tokens
};

TEST(TwitchApiGet, EachOutcomeIsItsSentence) {
  // The colons are already encoded, and the expected sentence repeats them as %3A, which shows
  // that the path passes through unchanged.
  const std::string clips = "/helix/clips?broadcaster_id=42&started_at=2024-05-01T10%3A00%3A00Z";
  const std::vector<FailureCase> cases = {
      {"401 twice", "/helix/users",
       [](TwitchStandIn& t) {
         // Two queued refusals: the first causes a renewal that succeeds, the second meets the new
         // token and ends the call. That makes two GETs, one refresh and new tokens in the
         // settings.
         t.push(TwitchRoute::users, test::twitch_refusal(401, "Invalid OAuth token"));
         t.push(TwitchRoute::users, test::twitch_refusal(401, "Invalid OAuth token"));
       },
       "Twitch didn't accept the sign-in. Connect Twitch again.", 2, 1, true, true},
      {"refresh refused", "/helix/users",
       [](TwitchStandIn& t) {
         // The access token is refused and so is the refresh, so there is no second GET.
         t.expire_access_token();
         t.refuse_refresh();
       },
       "The Twitch sign-in expired (after 30 days unused). Connect Twitch again.", 1, 1, false},
      {"refresh 500", "/helix/users",
       [](TwitchStandIn& t) {
         // The token route's next reply is the 500, which fails the renewal without condemning the
         // refresh token.
         t.expire_access_token();
         t.push(TwitchRoute::token, test::twitch_html_reply(500));
       },
       "Twitch has a problem right now (it answered 500). Montaro will try again in a minute.", 1,
       1},
      {"429", "/helix/users",
       [](TwitchStandIn& t) { t.push(TwitchRoute::users, test::twitch_refusal(429, "slow")); },
       std::string(k_slow_down), 1, 0},
      {"503", "/helix/users",
       [](TwitchStandIn& t) { t.push(TwitchRoute::users, test::twitch_html_reply(503)); },
       "Twitch answered 503 to /helix/users.", 1, 0},
      {"204", "/helix/users",
       [](TwitchStandIn& t) { t.push(TwitchRoute::users, test::twitch_empty_reply(204)); },
       "Twitch answered 204 to /helix/users.", 1, 0},
      {"400 on clips", clips,
       [](TwitchStandIn& t) { t.push(TwitchRoute::clips, test::twitch_refusal(400, "bad")); },
       "Twitch answered 400 to " + clips + ".", 0, 0},
  };
  for (const auto& c : cases) {
    TwitchFixture f;
    f.sign_in();
    // Noted before the script runs, to compare with when no renewal succeeds.
    const std::string access = *f.setting("twitch_access");
    // The linked account's id and name are set so that the checks below can show a failed read
    // leaves them alone, even when the refresh token is dropped.
    f.app.setting("twitch_user_id", "42");
    f.app.setting("twitch_login", "Crew");
    c.script(f.twitch);
    auto got = f.app.run(twitch_api_get(f.app.app, c.path));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.text) << c.name;
    EXPECT_EQ(f.twitch.requests(TwitchRoute::users).size(), c.gets) << c.name;
    EXPECT_EQ(refreshes(f.twitch).size(), c.refreshes) << c.name;
    EXPECT_EQ(f.setting("twitch_refresh").has_value(), c.refresh_kept) << c.name;
    EXPECT_EQ(f.setting("twitch_access"), c.renewed ? f.twitch.access_token() : access) << c.name;
    EXPECT_EQ(f.setting("twitch_user_id"), "42") << c.name;
    EXPECT_EQ(f.setting("twitch_login"), "Crew") << c.name;
  }
}

// A 200 whose body isn't JSON did reach Twitch, so its error must come from the decoder and not
// read like a connection failure.
TEST(TwitchApiGet, AnHtmlSuccessIsTheDecodersOwnText) {
  TwitchFixture f;
  f.sign_in();
  f.twitch.push(TwitchRoute::users, test::twitch_html_reply(200));
  auto got = f.app.run(twitch_api_get(f.app.app, "/helix/users"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("error decoding response body")) << got.error();
  EXPECT_EQ(got.error().find("Couldn't reach Twitch"), std::string::npos);
}

TEST(TwitchApiGet, AnEmptyApiAddressCannotReachTwitch) {
  TwitchFixture f;
  f.sign_in();
  test::EnvGuard empty("MONTARO_TWITCH_API_URL", "");
  auto got = f.app.run(twitch_api_get(f.app.app, "/helix/users"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Couldn't reach Twitch: ")) << got.error();
  // The sentence may be shown to the user, so the access token must not appear in it.
  EXPECT_EQ(got.error().find(*f.setting("twitch_access")), std::string::npos);
  EXPECT_TRUE(f.twitch.requests(TwitchRoute::users).empty());
}

// Calls refused at once renew the tokens once: the lock is held here until every first GET has
// been refused, so all of them wait on it together.
TEST(TwitchApiGet, CallsRefusedAtOnceMakeOneRefresh) {
  constexpr std::size_t k_calls = 4;
  TwitchFixture f;
  f.twitch.set_user("42", "crew", "Crew");
  f.sign_in();
  f.twitch.expire_access_token();

  // Declared after the fixture: if an assertion ends the test early, the futures wait for their
  // threads before the fixture goes away.
  std::vector<std::future<base::Expected<json::Value, std::string>>> calls;
  {
    base::AsyncMutex::Guard held = base::lock_blocking(twitch_tables(*f.app.state).token_lock);
    for (std::size_t i = 0; i < k_calls; ++i) {
      // Each call gets a thread of its own, since run blocks until the result is there.
      calls.push_back(std::async(std::launch::async, [&f] {
        return f.app.run(twitch_api_get(f.app.app, "/helix/users"));
      }));
    }
    // No renewal can finish while the lock is held, so all four first GETs carry the expired
    // token. A call that reaches the lock only after its release still finds that the stored token
    // differs from its own.
    ASSERT_TRUE(f.twitch.wait_requests(TwitchRoute::users, k_calls));
  }
  for (auto& call : calls) {
    auto got = call.get();
    ASSERT_TRUE(got) << got.error();
  }
  EXPECT_EQ(refreshes(f.twitch).size(), 1u);
  auto gets = f.twitch.requests(TwitchRoute::users);
  // Four refused GETs and four retries. No retry can start before the four first GETs have
  // arrived, so indexes 4 to 7 are the retries.
  ASSERT_EQ(gets.size(), 2 * k_calls);
  for (std::size_t i = k_calls; i < gets.size(); ++i) {
    EXPECT_EQ(gets[i].header("Authorization"), "Bearer " + f.twitch.access_token());
  }
}

}  // namespace
}  // namespace montaro::twitch
