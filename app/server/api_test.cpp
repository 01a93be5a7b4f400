/*
 * Runs the request helpers against scripted local HTTP servers and checks both ends: the bytes the
 * server recorded and the result the caller got. A typical test queues replies on an
 * `HttpFixture`, builds a session with `client_for`, calls `api_send` and then reads `requests()`.
 * The `HttpTransfer` and `HttpExchange` tests go below the session to see the client's raw
 * descriptions, time limits and redirect handling. The last test uses real application services to
 * show that writes reach the document cache.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/core/app_services.hpp"
#include "app/server/api.hpp"
#include "app/server/docs_cache.hpp"
#include "app/server/request_error.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::server {
namespace test_records {

// The smallest useful reply: one required field, so a reply without `status`, or with a number in
// it, must fail to decode.
struct HealthReply {
  std::string status;
};
// The unnamed pointer only selects the overload by type; nothing reads it, so it needs no object
// behind it.
constexpr auto json_record(const HealthReply*) {
  return json::record<HealthReply>("Health", json::field("status", &HealthReply::status));
}

// Covers three kinds of value in a request body: text that may need escaping, an integer, and an
// optional that is written as null when absent.
struct RenameBody {
  std::string name;
  std::int64_t epoch = 0;
  std::optional<std::string> note;
};
constexpr auto json_record(const RenameBody*) {
  // The order of these fields is the order of the keys on the wire, which the compact JSON test
  // compares as one exact string.
  return json::record<RenameBody>("RenameBody", json::field("name", &RenameBody::name),
                                  json::field("epoch", &RenameBody::epoch),
                                  json::field("note", &RenameBody::note));
}

}  // namespace test_records

namespace {

using test::HttpFixture;
using test::ScriptedReply;
using test_records::HealthReply;
using test_records::RenameBody;

// Compared with the whole error text, so a description added in parentheses makes the comparison
// fail. That tells a plain connect failure or time-out from the other transport failures.
const std::string k_unreachable =
    "Montaro can't reach its server. Check this PC's internet connection; Montaro keeps trying.";

// Makes a bare session: `app` keeps its null default, so writes notify no one. The base is taken
// unchanged, which lets tests pass malformed addresses. Each call builds a new HTTP client with
// its own connections, so a test about connection reuse must hold on to one session.
ApiClient client_for(const std::string& base, std::optional<std::string> token,
                     HttpSettings settings = {}) {
  return ApiClient{base, std::move(token), build_http_client(settings)};
}

TEST(ApiSend, SendsTheHeadersOfTheSession) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> head_line;  // the Authorization line as sent, if any
  };
  // Presence of the token decides, not its content: an empty token still sends the header, ending
  // in "Bearer " with its trailing space, while an absent one sends no header at all.
  for (const Case& c : {Case{std::nullopt, std::nullopt},
                        Case{std::string("tok-1"), "Authorization: Bearer tok-1\r\n"},
                        Case{std::string(), "Authorization: Bearer \r\n"}}) {
    // A fresh server for each case, so that the single recorded request belongs to this case.
    HttpFixture server;
    server.push(ScriptedReply::with(200, R"({"status":"ok"})"));
    auto reply =
        api_send<HealthReply>(client_for(server.url(), c.token), Method::get, "/v1/health");
    ASSERT_TRUE(reply) << reply.error().full_text();
    EXPECT_EQ(reply->status, "ok");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_TRUE(r.head.starts_with("GET /v1/health HTTP/1.1\r\n")) << r.head;
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    EXPECT_EQ(r.header("Content-Length"), std::nullopt);
    EXPECT_EQ(r.body, "");
    // Searches the raw head rather than the parsed header, so the trailing space and the line end
    // count too.
    if (c.head_line) {
      EXPECT_NE(r.head.find(*c.head_line), std::string::npos) << r.head;
    } else {
      EXPECT_EQ(r.header("Authorization"), std::nullopt);
    }
  }
}

// Every method that writes carries the same body. The name `Crew "A"` must arrive with its quotes
// escaped, and the absent note as an explicit null rather than a missing key.
TEST(ApiSend, SendsBodiesAsCompactJsonInDeclarationOrder) {
  for (Method method : {Method::post, Method::put, Method::delete_}) {
    HttpFixture server;
    server.push(ScriptedReply::with(200, "{}"));
    RenameBody body{"Crew \"A\"", 3, std::nullopt};
    auto reply = api_send<json::Value>(client_for(server.url(), std::string("t")), method,
                                       "/v1/workspaces/5", body);
    ASSERT_TRUE(reply) << reply.error().full_text();
    auto r = server.requests().at(0);
    EXPECT_EQ(r.method, method_name(method));
    EXPECT_EQ(r.target, "/v1/workspaces/5");
    EXPECT_EQ(r.body, R"({"name":"Crew \"A\"","epoch":3,"note":null})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The body is sent straight away, without asking the server first for permission to continue.
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Authorization"), "Bearer t");
  }
}

TEST(ApiSend, SendsNoBodyAndNoContentTypeWithoutABody) {
  for (Method method : {Method::get, Method::post, Method::put, Method::delete_}) {
    HttpFixture server;
    // "null" is the shortest convenient body that still parses as JSON; an empty one would fail in
    // `decode_reply` and hide what the test is about.
    server.push(ScriptedReply::with(200, "null"));
    auto reply = api_send<json::Value>(client_for(server.url(), std::nullopt), method, "/v1/x");
    ASSERT_TRUE(reply) << reply.error().full_text();
    auto r = server.requests().at(0);
    EXPECT_EQ(r.method, method_name(method));
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Type"), std::nullopt);
  }
}

// A POST after a GET must travel on the same connection. Both calls share the named `client`,
// since a second `client_for` would bring a separate pool.
TEST(ApiSend, ReusesOneConnectionForCallsInSequence) {
  HttpFixture server;
  server.set_handler([](const auto&) { return ScriptedReply::with(200, R"({"status":"ok"})"); });
  ApiClient client = client_for(server.url(), std::nullopt);
  ASSERT_TRUE(api_send<HealthReply>(client, Method::get, "/v1/a"));
  ASSERT_TRUE(api_send<HealthReply>(client, Method::post, "/v1/b"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 1);
  EXPECT_EQ(server.connections(), 1);
}

TEST(ApiSend, DoesNotReuseAConnectionIdleLongerThanTheLimit) {
  HttpFixture server;
  server.set_handler([](const auto&) { return ScriptedReply::with(200, R"({"status":"ok"})"); });
  HttpSettings settings;
  settings.idle_connection_limit = std::chrono::seconds(1);
  ApiClient client = client_for(server.url(), std::nullopt, settings);
  ASSERT_TRUE(api_send<HealthReply>(client, Method::get, "/v1/a"));
  // Idle time is counted in whole seconds and must exceed the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The 2.5 seconds of sleep count as 2 whole seconds, which exceeds the limit of 1. A sleep of
  // 1.5 seconds would count as 1 and leave the connection reusable.
  ASSERT_TRUE(api_send<HealthReply>(client, Method::get, "/v1/b"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 2);
}

TEST(ApiSend, TheApplicationsClientReachesTheService) {
  HttpFixture server;
  server.set_handler([](const auto&) { return ScriptedReply::with(200, R"({"status":"ok"})"); });
  auto app = std::make_shared<core::AppServices>();
  // The extra "/" must be removed by `new_api_client`; otherwise the first target would read
  // "//v1/health".
  ApiClient client = new_api_client(app, server.url() + "/", std::string("tok"));
  auto reply = api_send<HealthReply>(client, Method::get, "/v1/health");
  ASSERT_TRUE(reply) << reply.error().full_text();
  ASSERT_TRUE(
      api_send<HealthReply>(new_api_client(app, server.url(), std::nullopt), Method::get, "/v1/x"));
  auto requests = server.requests();
  EXPECT_EQ(requests.at(0).target, "/v1/health");
  EXPECT_EQ(requests.at(0).header("Authorization"), "Bearer tok");
  // Two sessions of one application, with different tokens, still share a connection, because both
  // copy the HTTP client of `app`.
  EXPECT_EQ(requests.at(1).connection, requests.at(0).connection);
}

// Eight threads make five calls each on one session, and every reply must belong to its own
// request. The server echoes the path after "/v1/", so "/v1/3-2" is answered with status "3-2"; a
// reply handed to the wrong caller would not match its name.
TEST(ApiSend, CallsAtOnceOnOneClientAllSucceed) {
  HttpFixture server;
  server.set_handler([](const test::RecordedRequest& r) {
    return ScriptedReply::with(200, R"({"status":")" + r.target.substr(4) + R"("})");
  });
  ApiClient client = client_for(server.url(), std::string("t"));
  std::vector<std::thread> threads;
  // One counter per thread, so the increments need no lock; they are read after the joins.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string name = std::to_string(t) + "-" + std::to_string(i);
        auto reply = api_send<HealthReply>(client, Method::get, "/v1/" + name);
        if (reply && reply->status == name) ++good[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : good) EXPECT_EQ(count, 5);
  EXPECT_EQ(server.requests().size(), 40u);
}

// One refused reply and the error it must become. `text` is the complete error text, not a part of
// it.
struct ErrorCase {
  int status;
  std::string body;
  std::string text;
  std::optional<RequestError> code = std::nullopt;  // none: only the text is known
};

class ApiSendErrors : public ::testing::TestWithParam<ErrorCase> {};

// The table probes the edges of `error_from_reply`. Codes match by exact case, so "Signed_Out"
// counts as unknown and its message passes through. A body with a missing message, a repeated key
// or trailing text is no `ApiError`, so the status supplies the sentence. The array form is
// accepted and read by position.
TEST_P(ApiSendErrors, TurnsErrorRepliesIntoTheirErrors) {
  const ErrorCase& c = GetParam();
  HttpFixture server;
  ScriptedReply reply = ScriptedReply::with(c.status, c.body);
  // An HTML page, as a proxy might send, gets its real content type; the result must still rest on
  // the body failing to parse and on the status.
  if (c.body.starts_with("<")) reply.headers.emplace_back("Content-Type", "text/html");
  server.push(reply);
  auto result =
      api_send<HealthReply>(client_for(server.url(), std::string("t")), Method::get, "/v1/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), c.text);
  // The reader's reason for rejecting the body is dropped, not attached as a cause.
  EXPECT_TRUE(result.error().causes().empty());
  // A case without a code expects the default `std::error_code`, so an unexpected classification
  // fails as surely as a wrong one.
  EXPECT_EQ(result.error().code(), c.code ? make_error_code(*c.code) : std::error_code());
}

// Expected whatever message the service sent: for `signed_out` the fixed sentence replaces the
// service's text, and the status plays no part, so 401 and 500 give the same error.
const std::string k_signed_out = "You were signed out. Please sign in again.";

// Statuses and bodies to codes: the service's own error code where its body is one, else the
// status alone; the message never decides ("It was answered 404 before" is no missing endpoint).
INSTANTIATE_TEST_SUITE_P(
    Table, ApiSendErrors,
    ::testing::Values(
        ErrorCase{401, R"({"code":"signed_out","message":"anything"})", k_signed_out,
                  RequestError::signed_out},
        ErrorCase{500, R"({"code":"signed_out","message":"x"})", k_signed_out,
                  RequestError::signed_out},
        ErrorCase{403, R"({"code":"Signed_Out","message":"Your session ended"})",
                  "Your session ended"},
        ErrorCase{401, R"({"code":"totp_required","message":"Enter your code"})", "totp_required",
                  RequestError::totp_required},
        ErrorCase{400, R"({"code":"totp_setup","message":"Set up two-factor"})", "totp_setup",
                  RequestError::totp_setup},
        ErrorCase{404, R"({"code":"not_found","message":"Nothing saved yet."})",
                  "Nothing saved yet.", RequestError::not_found},
        ErrorCase{400, R"({"code":"code_wrong","message":"That code is wrong."})",
                  "That code is wrong.", RequestError::code_wrong},
        ErrorCase{400, R"({"code":"code_expired","message":"Ask for a new one."})",
                  "Ask for a new one.", RequestError::code_wrong},
        ErrorCase{400, R"({"code":"code_invalid","message":"Ask for a new one."})",
                  "Ask for a new one.", RequestError::code_wrong},
        ErrorCase{429, R"({"code":"too_many_attempts","message":"Too many wrong codes."})",
                  "Too many wrong codes.", RequestError::too_many_tries},
        ErrorCase{429, R"({"code":"too_many_requests","message":"Too many codes were sent."})",
                  "Too many codes were sent."},
        ErrorCase{409, R"({"code":"lock_held","message":"Ann has this project."})",
                  "Ann has this project.", RequestError::held_by_other},
        ErrorCase{409, R"({"message":"That name is taken.","code":"name_taken","more":[1,{}]})",
                  "That name is taken."},
        ErrorCase{400, R"(["bad_input","Array form"])", "Array form"},
        ErrorCase{400, R"({"code":"gone","message":"It was answered 404 before"})",
                  "It was answered 404 before"},
        ErrorCase{503, R"({"code":"busy","message":"Try later"})", "Try later"},
        ErrorCase{404, R"({"code":"x"})", "The server answered 404 Not Found.",
                  RequestError::no_endpoint},
        ErrorCase{404, "<html><body>Not here</body></html>", "The server answered 404 Not Found.",
                  RequestError::no_endpoint},
        ErrorCase{404, "", "The server answered 404 Not Found.", RequestError::no_endpoint},
        ErrorCase{405, "", "The server answered 405 Method Not Allowed."},
        ErrorCase{401, "", "The server answered 401 Unauthorized."},
        ErrorCase{401, "Unauthorized", "The server answered 401 Unauthorized."},
        ErrorCase{502, R"(["code"])", "The server answered 502 Bad Gateway.",
                  RequestError::server_error},
        ErrorCase{500, R"({"code":"c","message":"m"} trailing)",
                  "The server answered 500 Internal Server Error.", RequestError::server_error},
        ErrorCase{500, R"({"code":"c","code":"d","message":"m"})",
                  "The server answered 500 Internal Server Error.", RequestError::server_error},
        ErrorCase{503, R"({"code":1,"message":"m"})",
                  "The server answered 503 Service Unavailable.", RequestError::server_error},
        ErrorCase{300, "", "The server answered 300 Multiple Choices."},
        ErrorCase{599, "", "The server answered 599 <unknown status code>.",
                  RequestError::server_error}));

// A 2xx status alone is not success: the body must decode as the record. Unknown fields,
// surrounding white space and the array form are accepted, while trailing text, a missing field or
// a wrong type is not. A 204 has no exemption, so its empty body fails with the reader's "EOF".
TEST(ApiSend, DecodesSuccessfulRepliesStrictly) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> status_field;  // the decoded record, or none for a failure
    std::string cause_part;                   // of the reader's message on a failure
  };
  for (const Case& c : {
           Case{200, R"({"status":"ok"})", "ok", ""},
           Case{201, R"({"extra":{"a":[1,2]},"status":"made"})", "made", ""},
           Case{200, " [\"array\"] \r\n\t", "array", ""},
           Case{204, "", std::nullopt, "EOF"},
           Case{200, R"({"status":"ok"} x)", std::nullopt, "trailing characters"},
           Case{200, R"({})", std::nullopt, "missing field `status`"},
           Case{200, R"({"status":7})", std::nullopt, "invalid type"},
           Case{200, "<html></html>", std::nullopt, "expected value"},
       }) {
    HttpFixture server;
    server.push(ScriptedReply::with(c.status, c.body));
    auto reply =
        api_send<HealthReply>(client_for(server.url(), std::nullopt), Method::get, "/v1/h");
    if (c.status_field) {
      ASSERT_TRUE(reply) << c.body << ": " << reply.error().full_text();
      EXPECT_EQ(reply->status, *c.status_field);
      // A success has no error to inspect, so the checks below are for failures.
      continue;
    }
    ASSERT_FALSE(reply) << c.body;
    const base::Error& e = reply.error();
    EXPECT_EQ(e.code(), make_error_code(RequestError::bad_reply));
    // The message names the full address, unlike the can't-reach sentences; what the reader
    // objected to goes into the single cause.
    EXPECT_EQ(e.message(), "error decoding response body for url (" + server.url() + "/v1/h)");
    ASSERT_EQ(e.causes().size(), 1u);
    EXPECT_NE(e.causes()[0].find(c.cause_part), std::string::npos) << e.causes()[0];
  }
}

// `json::Value` takes any shape but still needs a value. The two replies are served in the order
// they were pushed: the array decodes, the empty body is a `bad_reply`.
TEST(ApiSend, AnyJsonReplyMustStillBeJson) {
  HttpFixture server;
  server.push(ScriptedReply::with(200, R"([1,{"a":null}])"));
  server.push(ScriptedReply::with(200, ""));
  ApiClient client = client_for(server.url(), std::nullopt);
  EXPECT_TRUE(api_send<json::Value>(client, Method::post, "/v1/a"));
  auto empty = api_send<json::Value>(client, Method::post, "/v1/b");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), make_error_code(RequestError::bad_reply));
}

// The reply would come after 3 seconds but the limit is 300 milliseconds. A time-out gives the
// plain sentence, with no description in parentheses.
TEST(ApiSend, AReplySlowerThanTheLimitCannotReachTheServer) {
  HttpFixture server;
  ScriptedReply slow = ScriptedReply::with(200, R"({"status":"late"})");
  slow.delay = std::chrono::seconds(3);
  server.push(slow);
  HttpSettings settings;
  settings.whole_request_limit = std::chrono::milliseconds(300);
  auto reply = api_send<HealthReply>(client_for(server.url(), std::nullopt, settings), Method::get,
                                     "/v1/slow");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().full_text(), k_unreachable);
  EXPECT_EQ(reply.error().code(), make_error_code(RequestError::unreachable));
}

// The reply arrives after 600 milliseconds, past the client's 100 but well within the request's
// own 30 seconds. It can succeed only if the request's limit replaces the client's, rather than
// the shorter of the two winning.
TEST(HttpExchange, AnOwnTimeLimitReplacesTheClientsLimit) {
  HttpFixture server;
  ScriptedReply slow = ScriptedReply::with(200, "{}");
  slow.delay = std::chrono::milliseconds(600);
  server.push(slow);
  HttpSettings settings;
  settings.whole_request_limit = std::chrono::milliseconds(100);
  auto http = build_http_client(settings);
  HttpRequest request;
  request.url = server.url() + "/v1/feed";
  request.time_limit = std::chrono::seconds(30);
  auto reply = http_exchange(*http, request);
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{}");
}

TEST(HttpExchange, AnAbandonedExchangeEndsAsIfTheServerWereUnreachable) {
  HttpFixture server;
  ScriptedReply never = ScriptedReply::with(200, "{}");
  never.delay = std::chrono::minutes(10);
  server.push(never);
  auto http = build_http_client();
  HttpRequest request;
  request.url = server.url() + "/v1/feed";
  // As long as the reply's delay and far beyond the default limit, so that it is `abandon` that
  // ends the wait, not a time-out.
  request.time_limit = std::chrono::minutes(10);
  // Given up once the server holds the request.
  request.abandon = [&server] { return !server.requests().empty(); };
  auto reply = http_exchange(*http, request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().full_text(), k_unreachable);
  EXPECT_EQ(reply.error().code(), make_error_code(RequestError::unreachable));
  // The exchange was given up, not tried again.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The time limit of a Twitch-style caller: the client's own description, no service sentence.
TEST(HttpTransfer, AReplySlowerThanTheLimitIsTheClientsTimeOut) {
  HttpFixture server;
  ScriptedReply never = ScriptedReply::with(200, "{}");
  never.delay = std::chrono::minutes(10);
  server.push(never);
  auto http = build_http_client();
  HttpRequest request;
  request.url = server.url() + "/v1/feed";
  // Far below the client's default of 20 seconds, which shows that a request's own limit can
  // shorten the wait as well as extend it.
  request.time_limit = std::chrono::milliseconds(200);
  auto reply = http_transfer(*http, request);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Timeout was reached for url (")) << reply.error();
}

// At this level the description keeps the address; `http_exchange` is what turns the same failure
// into the user sentence.
TEST(HttpTransfer, ARefusedConnectionIsTheClientsDescription) {
  auto http = build_http_client();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/v1/health";
  auto reply = http_transfer(*http, request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Couldn't connect to server for url (" + request.url + ")");
}

// `http_transfer` does not interpret the reply: "done" is no JSON, yet the call succeeds with
// status 201. The form body must arrive byte for byte, with "%2B" not encoded a second time.
TEST(HttpTransfer, SendsHeaderLinesInOrderAndABodyOfItsType) {
  HttpFixture server;
  server.push(ScriptedReply::with(201, "done"));
  auto http = build_http_client();
  HttpRequest request;
  request.method = Method::post;
  request.url = server.url() + "/v1/form";
  request.headers = {"Client-Id: abc", "X-Second: 2"};
  request.body = HttpRequest::Body{"application/x-www-form-urlencoded", "a=1&b=%2B"};
  auto reply = http_transfer(*http, request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 201);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "a=1&b=%2B");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Names are collected in the order they arrived, so that the test can require "X-Second" to come
  // directly after "Client-Id".
  std::vector<std::string> names;
  for (const auto& [name, value] : seen[0].headers) names.push_back(name);
  auto client_id = std::find(names.begin(), names.end(), "Client-Id");
  ASSERT_NE(client_id, names.end());
  // Must follow the check above, because stepping past `end()` is undefined; it also guards the
  // dereference below.
  ASSERT_NE(client_id + 1, names.end());
  EXPECT_EQ(*(client_id + 1), "X-Second");
}

// With following switched off, a 302 is an ordinary reply rather than a failure. The second server
// stays without requests, so neither the call nor its token went on to the new address.
TEST(HttpTransfer, AClientThatFollowsNoRedirectHandsBackTheRedirect) {
  HttpFixture other;
  HttpFixture server;
  server.push(ScriptedReply::redirect(302, other.url() + "/v1/elsewhere"));
  HttpSettings settings;
  settings.follow_redirects = false;
  auto http = build_http_client(settings);
  HttpRequest request;
  request.url = server.url() + "/v1/start";
  request.bearer_token = "secret";
  auto reply = http_transfer(*http, request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(other.requests().empty());
}

// The same refused connection as in the `HttpTransfer` test, seen through a session: the caller
// gets the plain sentence and the `unreachable` code, without the address.
TEST(ApiSend, ARefusedConnectionCannotReachTheServer) {
  ApiClient client =
      client_for("http://127.0.0.1:" + std::to_string(test::unused_port()), std::string("t"));
  auto reply = api_send<HealthReply>(client, Method::get, "/v1/health");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().full_text(), k_unreachable);
  EXPECT_EQ(reply.error().code(), make_error_code(RequestError::unreachable));
}

// These bases fail before any server is involved, so the user sentence carries the client's
// description in parentheses. Joined to the path they become, for example, "not a url/v1/health",
// or just "/v1/health" for the empty base. Whatever address the description quotes must be gone
// from the text.
TEST(ApiSend, ABaseThatIsNoUrlIsDescribedWithAddressesHidden) {
  for (std::string base : {"not a url", "", "10.1.2.3:4000", "ftp://10.1.2.3",
                           "http://10.1.2.3:4000 x", "localhost:4000"}) {
    auto reply = api_send<HealthReply>(client_for(base, std::nullopt), Method::get, "/v1/health");
    ASSERT_FALSE(reply) << base;
    const std::string text = reply.error().full_text();
    EXPECT_TRUE(text.starts_with("Montaro can't reach its server. (")) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
    EXPECT_NE(text, k_unreachable);
    EXPECT_EQ(text.find("10.1.2.3"), std::string::npos) << text;
    EXPECT_EQ(text.find("localhost:4000"), std::string::npos) << text;
    // The description is part of the sentence itself, not a separate cause.
    EXPECT_TRUE(reply.error().causes().empty());
  }
}

// One call crosses two redirects. The 302 leads from /v1/start to /v1/moved on the same server,
// where the token is sent again; the 307 leads to another port, where it must be missing.
TEST(ApiSend, RedirectsKeepTheTokenOnlyOnTheSameHostAndPort) {
  HttpFixture other;  // another port of 127.0.0.1: another server as far as the token goes
  other.set_handler([](const auto&) { return ScriptedReply::with(200, R"({"status":"other"})"); });
  HttpFixture server;
  server.push(ScriptedReply::redirect(302, "/v1/moved"));
  server.push(ScriptedReply::redirect(307, other.url() + "/v1/elsewhere"));
  ApiClient client = client_for(server.url(), std::string("secret"));
  auto reply = api_send<HealthReply>(client, Method::get, "/v1/start");
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status, "other");

  auto here = server.requests();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[1].target, "/v1/moved");
  EXPECT_EQ(here[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(here[1].header("Authorization"), "Bearer secret");
  auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].target, "/v1/elsewhere");
  EXPECT_EQ(there[0].header("Authorization"), std::nullopt);
  // Only the token is held back; the ordinary headers still go to the second server.
  EXPECT_EQ(there[0].header("Accept"), "*/*");
}

TEST(ApiSend, SpeaksOnlyHttp11OverVerifiedTls) {
  HttpFixture server(test::Transport::tls);
  server.push(ScriptedReply::with(200, R"({"status":"secure"})"));
  HttpSettings settings;
  // Stands in for the system's store, so the fixture's own certificate passes verification.
  settings.ca_file = server.ca_file();
  auto reply = api_send<HealthReply>(client_for(server.url(), std::string("t"), settings),
                                     Method::get, "/v1/h");
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status, "secure");
  // HTTP/1.1 is the sole protocol offered in the TLS handshake, so a server has no chance to
  // choose HTTP/2.
  EXPECT_EQ(server.alpn_offered(), std::vector<std::string>{"http/1.1"});
  EXPECT_TRUE(server.requests().at(0).head.starts_with("GET /v1/h HTTP/1.1\r\n"));
}

// The same kind of server as above, but without `ca_file`, so its certificate is checked against
// the system's store. The handshake fails before any request is sent, which is why the server
// recorded none, and the user sees the plain sentence.
TEST(ApiSend, AnUntrustedCertificateCannotReachTheServer) {
  HttpFixture server(test::Transport::tls);
  server.push(ScriptedReply::with(200, R"({"status":"secure"})"));
  auto reply = api_send<HealthReply>(client_for(server.url(), std::nullopt), Method::get, "/v1/h");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().full_text(), k_unreachable);
  EXPECT_TRUE(server.requests().empty());
}

// `https_only` is false by default, so the redirect to plain http is followed and the call
// succeeds. The token reached the TLS server but must not cross the network unencrypted.
TEST(ApiSend, ARedirectFromTlsToPlainHttpDropsTheToken) {
  HttpFixture plain;
  plain.push(ScriptedReply::with(200, R"({"status":"plain"})"));
  HttpFixture server(test::Transport::tls);
  server.push(ScriptedReply::redirect(302, plain.url() + "/v1/h"));
  HttpSettings settings;
  settings.ca_file = server.ca_file();
  auto reply = api_send<HealthReply>(client_for(server.url(), std::string("secret"), settings),
                                     Method::get, "/v1/h");
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer secret");
  EXPECT_EQ(plain.requests().at(0).header("Authorization"), std::nullopt);
}

// A 303 turns both POST and PUT into GET, and a 302 does so for POST; 301 leaves a PUT alone, and
// 307 and 308 keep method and body. Where the method becomes GET, the body and its Content-Type
// must go as well.
TEST(ApiSend, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    Method method;
    std::string_view followed_method;
    bool keeps_body;
  };
  for (const Case& c :
       {Case{303, Method::post, "GET", false}, Case{303, Method::put, "GET", false},
        Case{302, Method::post, "GET", false}, Case{301, Method::put, "PUT", true},
        Case{307, Method::post, "POST", true}, Case{308, Method::put, "PUT", true}}) {
    HttpFixture server;
    // A relative target keeps both hops on one server, whose second recorded request is the one to
    // check.
    server.push(ScriptedReply::redirect(c.status, "/v1/next"));
    server.push(ScriptedReply::with(200, "{}"));
    auto reply = api_send<json::Value>(client_for(server.url(), std::nullopt), c.method, "/v1/a",
                                       RenameBody{"n", 1, std::string("x")});
    ASSERT_TRUE(reply) << reply.error().full_text();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, c.followed_method) << c.status;
    EXPECT_EQ(requests[1].body.empty(), !c.keeps_body) << c.status;
    EXPECT_EQ(requests[1].header("Content-Type").has_value(), c.keeps_body) << c.status;
  }
}

// The server redirects forever. With the default of ten redirects it sees 11 requests: the first
// and ten followed ones. The failure is neither a refused connection nor a time-out, so its
// sentence carries a description, yet the code is still `unreachable`.
TEST(ApiSend, StopsAfterTenRedirects) {
  HttpFixture server;
  server.set_handler([](const auto&) { return ScriptedReply::redirect(302, "/v1/again"); });
  auto reply =
      api_send<HealthReply>(client_for(server.url(), std::nullopt), Method::get, "/v1/loop");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message().starts_with("Montaro can't reach its server. ("))
      << reply.error().message();
  EXPECT_EQ(reply.error().code(), make_error_code(RequestError::unreachable));
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(ApiSend, CapsReplyBodies) {
  HttpSettings settings;
  settings.max_body_bytes = 1000;
  // 5013 bytes in all, five times the cap, and valid JSON, so the size is the one reason to refuse
  // it.
  const std::string big = R"({"status":")" + std::string(5000, 'x') + R"("})";
  {
    HttpFixture server;
    server.push(ScriptedReply::with(200, big));
    auto reply = api_send<HealthReply>(client_for(server.url(), std::nullopt, settings),
                                       Method::get, "/v1/big");
    ASSERT_FALSE(reply);
    // On a 2xx status the body error is returned as it is, and the cut-off text is not parsed.
    EXPECT_EQ(reply.error().message(),
              "error reading response body for url (" + server.url() + "/v1/big)");
    EXPECT_EQ(reply.error().causes(),
              std::vector<std::string>{"the body is larger than 1000 bytes"});
  }
  {
    HttpFixture server;
    server.push(
        ScriptedReply::with(500, R"({"code":"c","message":")" + std::string(5000, 'x') + R"("})"));
    auto reply = api_send<HealthReply>(client_for(server.url(), std::nullopt, settings),
                                       Method::get, "/v1/big");
    ASSERT_FALSE(reply);
    // `decode_reply` looks at the status first, so the oversized body counts as no `ApiError` and
    // the status supplies the text; the size is not mentioned.
    EXPECT_EQ(reply.error().full_text(), "The server answered 500 Internal Server Error.");
  }
}

// Every request but a GET empties the session's document cache, whatever its outcome; another
// application's cache is left alone.
TEST(ApiSend, WritesInvalidateTheDocumentCacheWhateverTheOutcome) {
  HttpFixture server;
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::unused_port());
  // `reachable` chooses between the scripted server and the refused port; `invalidates` is true
  // for the cases whose method is not GET.
  struct Case {
    std::string name;
    Method method;
    bool reachable;
    ScriptedReply reply;
    bool invalidates;
  };
  const std::vector<Case> cases{
      {"GET success", Method::get, true, ScriptedReply::with(200, R"({"status":"ok"})"), false},
      {"GET error reply", Method::get, true, ScriptedReply::with(500, ""), false},
      {"GET unreachable", Method::get, false, {}, false},
      {"POST success", Method::post, true, ScriptedReply::with(200, R"({"status":"ok"})"), true},
      {"POST error reply", Method::post, true,
       ScriptedReply::with(403, R"({"code":"no","message":"No."})"), true},
      {"POST unreachable", Method::post, false, {}, true},
      {"PUT decoding failure", Method::put, true, ScriptedReply::with(200, "[]"), true},
      {"DELETE signed out", Method::delete_, true,
       ScriptedReply::with(401, R"({"code":"signed_out","message":""})"), true},
  };
  auto app = std::make_shared<core::AppServices>();
  core::AppServices other;
  // Both caches start with the same entry, so a notification that reached the wrong application
  // would show in `other`.
  for (core::AppServices* services : {app.get(), &other}) {
    services->docs_cache.confirm();
    auto miss = services->docs_cache.lookup(std::string("tok"), WorkspaceId{42});
    services->docs_cache.store(std::string("tok"), WorkspaceId{42}, miss.generation,
                               {Doc{"note:1", DeviceId{1}, 1, 0, "e1:x", std::nullopt}});
  }
  DocsCache& cache = app->docs_cache;
  // Fills the cache again for each case, since a write in the case before has emptied it. `store`
  // is given the generation its own lookup returned.
  for (const Case& c : cases) {
    cache.confirm();
    auto miss = cache.lookup(std::string("tok"), WorkspaceId{42});
    cache.store(std::string("tok"), WorkspaceId{42}, miss.generation,
                {Doc{"note:1", DeviceId{1}, 1, 0, "e1:x", std::nullopt}});
    // Without a hit beforehand, the miss expected after a write would prove nothing.
    ASSERT_TRUE(cache.lookup(std::string("tok"), WorkspaceId{42}).hit()) << c.name;
    std::uint64_t before = cache.generation();

    // Queued only when the request will arrive; otherwise the reply would stay in the queue and
    // answer a later case.
    if (c.reachable) server.push(c.reply);
    ApiClient client =
        new_api_client(app, c.reachable ? server.url() : refused, std::string("tok"));
    (void)api_send<HealthReply>(client, c.method, "/v1/x");

    // A write moves the generation by exactly one, even when it never reached a server or its
    // reply did not decode; a GET leaves it alone.
    EXPECT_EQ(cache.generation(), before + (c.invalidates ? 1 : 0)) << c.name;
    EXPECT_EQ(cache.lookup(std::string("tok"), WorkspaceId{42}).hit(), !c.invalidates) << c.name;
  }
  EXPECT_EQ(other.docs_cache.generation(), 0u);
  // A bare session tells no one.
  server.push(ScriptedReply::with(200, R"({"status":"ok"})"));
  // Taken again here because the cases above have moved the generation; the POST that follows has
  // a null `app` and must leave it unchanged.
  const std::uint64_t before = cache.generation();
  (void)api_send<HealthReply>(client_for(server.url(), std::string("tok")), Method::post, "/v1/x");
  EXPECT_EQ(cache.generation(), before);
}

}  // namespace
}  // namespace montaro::server
