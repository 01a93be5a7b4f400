// What the HTTP side does with requests that are not the API's.

#include "service/test_client.hpp"

#include <future>
#include <thread>

namespace montaro::service::test {
namespace {

using nlohmann::json;

using Http = ServiceFixture;

// A known path with the wrong method, such as POST on /v1/health, or with a trailing slash, such
// as /v1/me/, gets the same 404 as a path nobody serves: no 405 and no redirect.
TEST_F(Http, UnknownEndpointsAnswerBare404) {
  for (auto [method, target] :
       {std::pair{"GET", "/v1/nothing"}, std::pair{"POST", "/v1/health"},
        std::pair{"GET", "/v1/me/"}, std::pair{"GET", "/"}, std::pair{"DELETE", "/v1/me"}}) {
    HttpReply reply = http_call(service_->port(), {method, target});
    EXPECT_EQ(reply.status, 404u) << method << " " << target;
    EXPECT_EQ(reply.content_type, "text/plain");
    // accept() only reports whether the text parses, so an empty body passes this check as well as
    // a plain sentence does.
    EXPECT_FALSE(json::accept(reply.body)) << reply.body;
  }
}

// The test-only hold switch: absent unless asked for, and then it holds its one path only, which
// a test may change.
TEST_F(Http, HoldsRequestsForOnePathOnlyWhenAskedTo) {
  EXPECT_EQ(http_call(service_->port(), {"GET", "/test/held"}).status, 404u);
  EXPECT_EQ(http_call(service_->port(), {"POST", "/test/release", "{}"}).status, 404u);

  // A second service with its own data directory, because the hold path is given when a service is
  // opened and the fixture's one is already running.
  ServiceOptions options;
  options.data_dir = dir_.path() / "held";
  options.hold_path = "/v1/health";
  auto held = Service::open(std::move(options));
  ASSERT_TRUE(held) << held.error().full_text();
  // run() keeps its thread until stop(), so it gets one of its own while the test makes calls.
  std::thread serving([&] { (*held)->run(); });
  const std::uint16_t port = (*held)->port();
  auto count = [&] { return http_call(port, {"GET", "/test/held"}).json()["held"].get<int>(); };

  // The held path is compared without the query, so ?x=1 is held too. The call blocks until it is
  // answered and therefore runs on another thread.
  auto waiting = std::async(std::launch::async, [&] { return http_call(port, {"GET", "/v1/health?x=1"}); });
  // The request arrives at some unknown moment. Without this wait the release below could come
  // first and let go of nothing.
  ASSERT_TRUE(montaro::test::wait_for([&] { return count() == 1; }));
  EXPECT_EQ(http_call(port, {"GET", "/v1/nothing"}).status, 404u);  // other paths answer at once
  // A wait of zero seconds only polls: timeout means that the held request still has no answer.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The release answers with how many requests it let go, and only then does the held one get its
  // ordinary 200.
  EXPECT_EQ(http_call(port, {"POST", "/test/release", "{}"}).json()["released"], 1);
  EXPECT_EQ(waiting.get().status, 200u);
  EXPECT_EQ(count(), 0);

  // The path can change once the service runs: the old one then answers at once.
  EXPECT_EQ(http_call(port, {"POST", "/test/hold?path=/v1/nothing", "{}"}).status, 200u);
  EXPECT_EQ(http_call(port, {"GET", "/v1/health"}).status, 200u);
  // This path has no endpoint, yet it is held all the same; once released it gives its usual 404.
  auto moved = std::async(std::launch::async, [&] { return http_call(port, {"GET", "/v1/nothing"}); });
  ASSERT_TRUE(montaro::test::wait_for([&] { return count() == 1; }));
  EXPECT_EQ(http_call(port, {"POST", "/test/release", "{}"}).json()["released"], 1);
  EXPECT_EQ(moved.get().status, 404u);
  (*held)->stop();
  // The thread's lambda refers to held, so the thread has to end before held goes out of scope.
  serving.join();
}

TEST_F(Http, RefusesMalformedRequests) {
  struct Case {
    HttpCall call;
    unsigned status;
    const char* message;
  };
  // An absent body and an empty one are different calls here, hence nullopt in one row and "" in
  // another. nlohmann's parser alone would accept the repeated email field, so the service must
  // look for it itself. In the third row \xff is a byte that UTF-8 never contains; the escape
  // stops at @, as that is no hexadecimal digit.
  const Case cases[] = {
      {{"POST", "/v1/auth/start", "{\"email\": ", std::nullopt},
       400,
       "The request body is not valid JSON."},
      {{"POST", "/v1/auth/start", "{\"email\":\"a@b.c\",\"email\":\"d@e.f\"}", std::nullopt},
       400,
       "duplicate field `email`"},
      {{"POST", "/v1/auth/start", "{\"email\":\"\xff@b.c\"}", std::nullopt},
       400,
       "The request body is not valid JSON."},
      {{"POST", "/v1/auth/start", "email=a@b.c", std::nullopt, "application/x-www-form-urlencoded"},
       415,
       "The request body must be sent as application/json."},
      {{"POST", "/v1/auth/start", "", std::nullopt}, 400, "The request needs a JSON body."},
      {{"GET", "/v1/%zz", std::nullopt, std::nullopt}, 400, "The request's path is not valid."},
  };
  for (const Case& c : cases) {
    HttpReply reply = http_call(service_->port(), c.call);
    EXPECT_EQ(reply.status, c.status) << c.call.target << " " << c.call.body.value_or("");
    ASSERT_TRUE(json::accept(reply.body)) << reply.body;
    // Even the 415 carries the code bad_request, so only status and message tell these cases
    // apart.
    EXPECT_EQ(reply.json()["code"], "bad_request");
    EXPECT_EQ(reply.json()["message"], c.message);
  }
}

TEST_F(Http, CapsRequestBodies) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), service_->port()));
  // The announced length alone is refused, before any of the body is read.
  std::string head =
      "POST /v1/auth/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(17 * 1024 * 1024) + "\r\n\r\n{\"email\":\"";
  // The head announces 17,825,792 bytes but just the first 10 of the body follow. A service that
  // waited for the rest would leave the read below hanging.
  boost::asio::write(stream.socket(), boost::asio::buffer(head));
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result_int(), 413u);
  EXPECT_EQ(json::parse(response.body())["code"], "too_large");
  // The connection can't be reused: bytes of the refused body might still arrive and would be read
  // as the next request.
  EXPECT_FALSE(response.keep_alive());
  // The service goes on serving.
  EXPECT_EQ(http_call(service_->port(), {"GET", "/v1/health"}).status, 200u);
}

TEST_F(Http, ServesRequestsOnOneKeptAliveConnection) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), service_->port()));
  // One buffer serves all three reads, because a read may take in bytes beyond the current
  // response and leave them there for the next.
  beast::flat_buffer buffer;
  for (int i = 0; i < 3; ++i) {
    // 11 stands for HTTP/1.1.
    http::request<http::empty_body> request{http::verb::get, "/v1/health", 11};
    request.keep_alive(true);
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_TRUE(response.keep_alive());
  }
}

TEST_F(Http, ListensOnLoopbackOnlyAndRefusesATakenPort) {
  ServiceOptions options;
  // A data directory of its own leaves the port as the only thing the two services compete for.
  options.data_dir = dir_.path() / "other";
  options.port = service_->port();
  auto second = Service::open(std::move(options));
  // The taken port is reported by open() itself, so a caller learns of it before run().
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(),
            "can't listen on 127.0.0.1 port " + std::to_string(service_->port()));
}

}  // namespace
}  // namespace montaro::service::test
