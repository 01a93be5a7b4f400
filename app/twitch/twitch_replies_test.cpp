// The id service's replies as the sign-in reads them: lenient per member, never trusting a
// reply that is no object.

#include <gtest/gtest.h>

#include "app/twitch/twitch_replies.hpp"
#include "json/parse.hpp"

namespace montaro::twitch {
namespace {

// Text that doesn't parse marks the test as failed but still yields null, so the remaining cases
// run.
json::Value parsed(std::string_view text) {
  if (text.empty()) return {};  // what the form post hands on for an unreadable body
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

constexpr std::string_view k_no_code = "Twitch didn't send a code.";
constexpr std::string_view k_no_token = "Twitch sent no token.";

// Only the device code is required. Each other member falls back by itself, so one bad value
// doesn't spoil its neighbours.
TEST(TwitchReplies, DeviceRepliesFallBackPerMemberAndNeedADeviceCode) {
  struct Case {
    const char* body;
    std::optional<DeviceCodeReply> expected;  // none: "Twitch didn't send a code."
  };
  const std::string act(k_twitch_activate_url);
  // An interval of 0 becomes 1 while a lifetime of 0 stays. -3 and 2.5 aren't unsigned integers,
  // so the default 5 applies. 18446744073709551615, the largest 64-bit value, is cut to 86400, yet
  // 1e300 gets the default, as it isn't read as an unsigned integer. An empty device code is still
  // a string and passes. A repeated member makes the whole reply unreadable, so even the first
  // code is lost.
  const Case cases[] = {
      {R"({"device_code":"d","user_code":"ABCD","verification_uri":"https://v","interval":7,"expires_in":600})",
       DeviceCodeReply{"d", "ABCD", "https://v", 7, 600}},
      {R"({"device_code":""})", DeviceCodeReply{"", "", act, 5, 1800}},
      {R"({"device_code":"d","interval":0,"expires_in":0})", DeviceCodeReply{"d", "", act, 1, 0}},
      {R"({"device_code":"d","interval":-3,"expires_in":-1})",
       DeviceCodeReply{"d", "", act, 5, 1800}},
      {R"({"device_code":"d","interval":2.5,"expires_in":"600"})",
       DeviceCodeReply{"d", "", act, 5, 1800}},
      {R"({"device_code":"d","interval":"2","expires_in":null})",
       DeviceCodeReply{"d", "", act, 5, 1800}},
      {R"({"device_code":"d","interval":18446744073709551615,"expires_in":9000000000})",
       DeviceCodeReply{"d", "", act, k_twitch_longest_wait_s, k_twitch_longest_wait_s}},
      {R"({"device_code":"d","interval":1e300,"expires_in":1e300})",
       DeviceCodeReply{"d", "", act, 5, 1800}},
      {R"({"device_code":"d","user_code":7,"verification_uri":null,"extra":[1]})",
       DeviceCodeReply{"d", "", act, 5, 1800}},
      {R"({"device_code":7})", std::nullopt},
      {R"({"user_code":"ABCD"})", std::nullopt},
      {R"({"device_code":"d","device_code":"e"})", std::nullopt},
      {R"(["d","ABCD","https://v",5,600])", std::nullopt},
      {R"("d")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_device_reply(parsed(c.body));
    if (c.expected) {
      // Stops the test before the line below would read a value that isn't there.
      ASSERT_TRUE(read) << c.body << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.body;
    } else {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), k_no_code) << c.body;
    }
  }
}

TEST(TwitchReplies, TokenRepliesNeedAStringAccessTokenAndKeepTheRefreshOnlyWhenGiven) {
  struct Case {
    const char* body;
    std::optional<TokenReply> expected;  // none: "Twitch sent no token."
  };
  // Empty strings are values here: a refresh token of "" comes back as "", not as none. One of the
  // wrong kind reads as none and leaves the access token usable, but an access token of the wrong
  // kind fails the reply even with a good refresh token beside it.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":14000})", TokenReply{"a", "r"}},
      {R"({"access_token":"a"})", TokenReply{"a", std::nullopt}},
      {R"({"access_token":"","refresh_token":""})", TokenReply{"", ""}},
      {R"({"access_token":"a","refresh_token":5,"expires_in":0})", TokenReply{"a", std::nullopt}},
      {R"({"access_token":"a","expires_in":-1})", TokenReply{"a", std::nullopt}},
      {R"({"access_token":5,"refresh_token":"r"})", std::nullopt},
      {R"({"access_token":null})", std::nullopt},
      {R"({"refresh_token":"r"})", std::nullopt},
      {R"({"access_token":"a","access_token":"b"})", std::nullopt},
      {R"(["a","r"])", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_token_reply(parsed(c.body));
    if (c.expected) {
      ASSERT_TRUE(read) << c.body << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.body;
    } else {
      ASSERT_FALSE(read) << c.body;
      // The error text is compared too, since the reader passes it on as the whole failure.
      EXPECT_EQ(read.error(), k_no_token) << c.body;
    }
  }
}

// Both functions read the same `message` member, so each body is put to both: one gives the text
// to show, the other decides whether the refusal means the code is still to be typed.
TEST(TwitchReplies, RefusalsGiveTheirMessageAndOnlyTheExactPendingWordWaits) {
  struct Case {
    const char* body;
    std::string reason;
    bool pending;
  };
  // A difference in capitals is enough to make it a real refusal, and so is `slow_down`. An empty
  // message is returned as it is; the stock reason comes only when there is no string. The pending
  // word under `error` doesn't count, because that member is never read.
  const Case cases[] = {
      {R"({"status":400,"message":"authorization_pending"})", "authorization_pending", true},
      {R"({"message":"Authorization_Pending"})", "Authorization_Pending", false},
      {R"({"message":"slow_down"})", "slow_down", false},
      {R"({"message":""})", "", false},
      {R"({"message":5})", "no reason given", false},
      {R"({"error":"authorization_pending"})", "no reason given", false},
      {R"(["authorization_pending"])", "no reason given", false},
      {"", "no reason given", false},
  };
  for (const auto& c : cases) {
    // The last case is empty text, which `parsed` turns into null, so a refusal with an unreadable
    // body ends as `no reason given` and is not taken for pending.
    auto body = parsed(c.body);
    EXPECT_EQ(twitch_refusal_reason(body), c.reason) << c.body;
    EXPECT_EQ(twitch_authorization_pending(body), c.pending) << c.body;
  }
}

}  // namespace
}  // namespace montaro::twitch
