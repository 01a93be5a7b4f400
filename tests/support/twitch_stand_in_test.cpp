#include "tests/support/twitch_stand_in.hpp"

#include <gtest/gtest.h>

#include <curl/curl.h>

namespace montaro::test {
namespace {

using json = nlohmann::json;

// status stays 0 when no HTTP answer came, and content_type stays empty when the answer names
// none.
struct CurlReply {
  long status = 0;
  std::string body;
  std::string content_type;
};

// libcurl hands the body over in pieces, so each is appended. Returning any count but the one
// given makes libcurl fail the transfer with a write error.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One blocking HTTPS exchange through libcurl, trusting only the stand-in's CA. A form body is
// posted as application/x-www-form-urlencoded; no body is a GET.
CurlReply twitch_call(const TwitchStandIn& twitch, const std::string& target,
                      std::optional<std::string> form = std::nullopt,
                      const std::vector<std::string>& headers = {}) {
  CURL* curl = curl_easy_init();
  EXPECT_NE(curl, nullptr);
  CurlReply reply;
  std::string url = twitch.url() + target;
  std::string ca = twitch.ca_file();
  curl_slist* lines = nullptr;
  for (const auto& line : headers) lines = curl_slist_append(lines, line.c_str());
  if (form) {
    lines = curl_slist_append(lines, "Content-Type: application/x-www-form-urlencoded");
    // libcurl keeps only this pointer and doesn't copy the text, so form has to live until the
    // transfer is done; as a by-value parameter it does. Setting it also turns the request into a
    // POST, whose length is counted up to the first null character.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  // The list isn't copied either, so it may be freed only after the transfer. With no lines it is
  // null, which adds no headers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  CURLcode done = curl_easy_perform(curl);
  EXPECT_EQ(done, CURLE_OK) << curl_easy_strerror(done);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  // type points into memory the handle owns, so the text is copied before curl_easy_cleanup frees
  // it.
  if (type) reply.content_type = type;
  curl_slist_free_all(lines);
  curl_easy_cleanup(curl);
  return reply;
}

std::string device_form(const TwitchStandIn& twitch) {
  return "client_id=" + twitch.client_id() + "&scopes=";
}

// device_code goes in as it stands, so the caller passes it already form-encoded: a plus in a code
// has to be written %2B.
std::string device_grant_form(const TwitchStandIn& twitch, const std::string& device_code) {
  return "client_id=" + twitch.client_id() + "&scopes=&device_code=" + device_code +
         "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";
}

std::string refresh_form(const TwitchStandIn& twitch, const std::string& refresh) {
  return "client_id=" + twitch.client_id() + "&grant_type=refresh_token&refresh_token=" + refresh;
}

std::vector<std::string> api_headers(const TwitchStandIn& twitch, const std::string& access) {
  return {"Client-Id: " + twitch.client_id(), "Authorization: Bearer " + access};
}

// Signs in through the device grant with no pending round; returns the access token.
std::string signed_in(TwitchStandIn& twitch) {
  json device = json::parse(twitch_call(twitch, "/oauth2/device", device_form(twitch)).body);
  CurlReply tokens =
      twitch_call(twitch, "/oauth2/token", device_grant_form(twitch, device.at("device_code")));
  EXPECT_EQ(tokens.status, 200);
  return json::parse(tokens.body).at("access_token");
}

// Two pending rounds are scripted, so the third token request with the same code gets the tokens.
// The timing of 0 and 600 comes back as interval and expires_in.
TEST(TwitchStandIn, DeviceGrantPendsAsScriptedThenGivesTokensOnce) {
  TwitchStandIn twitch;
  twitch.set_device_timing(0, 600);
  twitch.set_pending(2);

  CurlReply device = twitch_call(twitch, "/oauth2/device", device_form(twitch));
  ASSERT_EQ(device.status, 200);
  json code = json::parse(device.body);
  EXPECT_EQ(code.at("interval"), 0);
  EXPECT_EQ(code.at("expires_in"), 600);
  EXPECT_TRUE(code.at("user_code").is_string());
  EXPECT_TRUE(code.at("verification_uri").get<std::string>().starts_with(twitch.url()));
  const std::string device_code = code.at("device_code");

  for (int round = 0; round < 2; ++round) {
    CurlReply pending =
        twitch_call(twitch, "/oauth2/token", device_grant_form(twitch, device_code));
    EXPECT_EQ(pending.status, 400);
    EXPECT_EQ(json::parse(pending.body).at("message"), "authorization_pending");
  }
  CurlReply granted = twitch_call(twitch, "/oauth2/token", device_grant_form(twitch, device_code));
  ASSERT_EQ(granted.status, 200);
  json tokens = json::parse(granted.body);
  EXPECT_EQ(tokens.at("access_token"), twitch.access_token());
  EXPECT_EQ(tokens.at("refresh_token"), twitch.refresh_token());
  EXPECT_EQ(tokens.at("scope"), json::array());
  EXPECT_EQ(tokens.at("token_type"), "bearer");

  // The code is used up, and a code never issued is refused the same way.
  for (const std::string& again : {device_code, std::string("made-up")}) {
    CurlReply refused = twitch_call(twitch, "/oauth2/token", device_grant_form(twitch, again));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body).at("message"), "invalid device code");
  }
  // Two pending, one granted and two refused: refused requests are recorded too.
  EXPECT_EQ(twitch.requests(TwitchRoute::token).size(), 5u);
}

// The code was never issued, so the answer is 400, but the request is recorded all the same. Its
// value has both kinds of escape: %2B must come out as a plus and the bare + as a space, while
// body keeps the text as it was sent.
TEST(TwitchStandIn, RecordsFormFieldsDecodedInTheirOrder) {
  TwitchStandIn twitch;
  ASSERT_EQ(twitch_call(twitch, "/oauth2/token", device_grant_form(twitch, "a%2Bb+c")).status, 400);
  auto token = twitch.requests(TwitchRoute::token);
  ASSERT_EQ(token.size(), 1u);
  FormFields expected = {{"client_id", twitch.client_id()},
                         {"scopes", ""},
                         {"device_code", "a+b c"},
                         {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
  EXPECT_EQ(token[0].form, expected);
  EXPECT_EQ(token[0].body, device_grant_form(twitch, "a%2Bb+c"));
  // The name is given in lower case though the request was built with Content-Type: looking up a
  // header mustn't depend on case.
  EXPECT_EQ(token[0].header("content-type"), "application/x-www-form-urlencoded");
  // An absent header is nullopt, which keeps it apart from one sent with an empty value.
  EXPECT_EQ(token[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(token[0].method, "POST");
  EXPECT_EQ(token[0].path, "/oauth2/token");
}

// The cases pin the decoder's rules: an empty text gives no fields, a name without = gets an empty
// value, hex digits count in either case, a broken escape stays as typed, and only the first =
// splits a pair, so "a=b=c" is a with "b=c".
TEST(TwitchStandIn, FormDecodingReadsEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string_view text;
    FormFields fields;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=", {{"a", "1"}, {"b", ""}}},
      {"lone", {{"lone", ""}}},
      {"k=%41%c3%A9+x", {{"k", "A\xc3\xa9 x"}}},
      {"k=%zz%4&j=%", {{"k", "%zz%4"}, {"j", "%"}}},
      {"a=b=c&&", {{"a", "b=c"}, {"", ""}, {"", ""}}},
  };
  // The text is printed on failure because all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(twitch_form_decode(c.text), c.fields) << c.text;
}

// Goes through three access tokens: the first is made stale by script, the second comes from a
// refresh, and the third is read after the last refresh and then revoked.
TEST(TwitchStandIn, TheApiRefusesAStaleTokenUntilARefresh) {
  TwitchStandIn twitch;
  twitch.set_user("42", "crew", "Crew");
  const std::string first = signed_in(twitch);
  const std::string first_refresh = twitch.refresh_token();

  CurlReply user = twitch_call(twitch, "/helix/users", std::nullopt, api_headers(twitch, first));
  ASSERT_EQ(user.status, 200);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(json::parse(user.body).at("data").at(0),
            (json{{"id", "42"}, {"login", "crew"}, {"display_name", "Crew"}}));
  // Without the client id the token alone isn't enough.
  EXPECT_EQ(
      twitch_call(twitch, "/helix/users", std::nullopt, {"Authorization: Bearer " + first}).status,
      401);

  twitch.expire_access_token();
  CurlReply stale = twitch_call(twitch, "/helix/users", std::nullopt, api_headers(twitch, first));
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(json::parse(stale.body).at("status"), 401);

  CurlReply renewed = twitch_call(twitch, "/oauth2/token", refresh_form(twitch, first_refresh));
  ASSERT_EQ(renewed.status, 200);
  const std::string second = json::parse(renewed.body).at("access_token");
  EXPECT_NE(second, first);
  // A refresh doesn't bring the old access token back; only the new one is accepted.
  EXPECT_EQ(twitch_call(twitch, "/helix/users", std::nullopt, api_headers(twitch, first)).status,
            401);
  EXPECT_EQ(twitch_call(twitch, "/helix/users", std::nullopt, api_headers(twitch, second)).status,
            200);

  // The old refresh token is spent; a scripted refusal refuses the current one once.
  twitch.refuse_refresh();
  // Both tokens are read once, before the loop's first request. The spent one goes first and
  // mustn't use up the scripted refusal, as the current one has to be refused after it and then
  // accepted on the next try.
  for (const std::string& refresh : {first_refresh, twitch.refresh_token()}) {
    CurlReply refused = twitch_call(twitch, "/oauth2/token", refresh_form(twitch, refresh));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body).at("message"), "Invalid refresh token");
  }
  EXPECT_EQ(
      twitch_call(twitch, "/oauth2/token", refresh_form(twitch, twitch.refresh_token())).status,
      200);

  // A revoked access token is refused like a stale one.
  const std::string third = twitch.access_token();
  EXPECT_EQ(
      twitch_call(twitch, "/oauth2/revoke", "client_id=" + twitch.client_id() + "&token=" + third)
          .status,
      200);
  EXPECT_EQ(twitch_call(twitch, "/helix/users", std::nullopt, api_headers(twitch, third)).status,
            401);
}

// Four clip requests are made: the scripted 429, the first page, the page after its cursor, and
// one with an unknown cursor. The scripted reply is given before the pages and uses none of them
// up.
TEST(TwitchStandIn, ClipPagesFollowTheirCursorsAndScriptedRepliesComeFirst) {
  TwitchStandIn twitch;
  const std::string access = signed_in(twitch);
  // One has an offset and Two leaves it out, which gives 95 and null below. The cursor holds +, /
  // and = so that it has to be escaped in a query.
  twitch.add_clip_page(json::array({twitch_clip("One", "2026-03-01T10:00:00Z", 95),
                                    twitch_clip("Two", "2026-03-01T10:05:00Z")}),
                       "eyJi+/=");
  twitch.add_clip_page(json::array({twitch_clip("Three", "2026-03-01T10:09:00Z")}), std::nullopt);
  twitch.push(TwitchRoute::clips, twitch_refusal(429, "Too Many Requests"));
  const std::string query =
      "/helix/clips?broadcaster_id=42&first=100&started_at=2026-03-01T09%3A00%3A00Z";

  EXPECT_EQ(twitch_call(twitch, query, std::nullopt, api_headers(twitch, access)).status, 429);

  json first =
      json::parse(twitch_call(twitch, query, std::nullopt, api_headers(twitch, access)).body);
  ASSERT_EQ(first.at("data").size(), 2u);
  EXPECT_EQ(first.at("data").at(0).at("vod_offset"), 95);
  EXPECT_TRUE(first.at("data").at(1).at("vod_offset").is_null());
  EXPECT_EQ(first.at("data").at(1).at("creator_name"), "Viewer");
  EXPECT_EQ(first.at("pagination").at("cursor"), "eyJi+/=");

  // %2B%2F%3D is +/= escaped. A bare + would be decoded as a space, and the cursor wouldn't match.
  json second = json::parse(
      twitch_call(twitch, query + "&after=eyJi%2B%2F%3D", std::nullopt, api_headers(twitch, access))
          .body);
  EXPECT_EQ(second.at("data").at(0).at("id"), "Three");
  // The last page was added without a cursor, so pagination is an empty object, not one with a
  // null cursor.
  EXPECT_EQ(second.at("pagination"), json::object());

  CurlReply unknown =
      twitch_call(twitch, query + "&after=nope", std::nullopt, api_headers(twitch, access));
  EXPECT_EQ(unknown.status, 400);

  auto clips = twitch.requests(TwitchRoute::clips);
  ASSERT_EQ(clips.size(), 4u);
  FormFields expected = {{"broadcaster_id", "42"},
                         {"first", "100"},
                         {"started_at", "2026-03-01T09:00:00Z"},
                         {"after", "eyJi+/="}};
  // Index 2 is the third request, the one with the cursor. query_fields holds the decoded values,
  // and query the text as sent, without its question mark.
  EXPECT_EQ(clips[2].query_fields, expected);
  EXPECT_EQ(clips[2].query, query.substr(query.find('?') + 1) + "&after=eyJi%2B%2F%3D");
  EXPECT_EQ(clips[2].header("Authorization"), "Bearer " + access);
  // The four requests are already in, so there is nothing left to wait for.
  EXPECT_TRUE(twitch.wait_requests(TwitchRoute::clips, 4));
}

// The handler picks the body by the request's scopes field, so one route gives three kinds of
// answer without being scripted again.
TEST(TwitchStandIn, AHandlerAnswersItsRouteWithBodiesTwitchNeverSends) {
  TwitchStandIn twitch;
  twitch.set_handler(TwitchRoute::device, [](const TwitchRequest& request) {
    if (request.field("scopes") == "html") return twitch_html_reply(502);
    if (request.field("scopes") == "empty") return twitch_empty_reply(200);
    // 10 << 20 is 10485760 bytes, 11 of them the JSON around the x's. The empty scopes of the
    // third request ends up here.
    return twitch_huge_reply(std::size_t{10} << 20);
  });
  CurlReply html = twitch_call(twitch, "/oauth2/device", "client_id=x&scopes=html");
  EXPECT_EQ(html.status, 502);
  EXPECT_TRUE(html.content_type.starts_with("text/html"));
  EXPECT_TRUE(html.body.starts_with("<html>"));
  CurlReply empty = twitch_call(twitch, "/oauth2/device", "client_id=x&scopes=empty");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  CurlReply huge = twitch_call(twitch, "/oauth2/device", "client_id=x&scopes=");
  EXPECT_EQ(huge.body.size(), std::size_t{10} << 20);
  // accept checks the syntax without building a value, which is enough to show that the big body
  // is well-formed.
  EXPECT_TRUE(json::accept(huge.body));
  // Other routes keep their own answers; an unknown path is a 404.
  EXPECT_EQ(twitch_call(twitch, "/oauth2/revoke", "client_id=x&token=y").status, 200);
  EXPECT_EQ(twitch_call(twitch, "/helix/videos", std::nullopt).status, 404);
  // Without a route, requests() covers all of them, so back() is the last one sent: the unknown
  // path.
  EXPECT_EQ(twitch.requests().back().route, TwitchRoute::other);
}

}  // namespace
}  // namespace montaro::test
