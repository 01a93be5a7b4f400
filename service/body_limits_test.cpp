// Hostile request bodies: refused from the head where the head tells enough, nested too deeply,
// or too many at once, while the service goes on answering everyone else.

#include "service/test_client.hpp"

#include <chrono>
#include <string>

#include "json/parse.hpp"

namespace montaro::service::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;

constexpr std::uint64_t k_mib = 1024 * 1024;

// A request sent in pieces on its own connection, so a test can stop before the body ends.
class RawRequest {
 public:
  RawRequest(std::uint16_t port, const std::string& head) {
    stream_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    send(head);
  }

  void send(std::string_view bytes) { asio::write(stream_.socket(), asio::buffer(bytes)); }

  // The next answer, or status 0 when none comes within a generous while.
  HttpReply read_reply() {
    http::response_parser<http::string_body> parser;
    stream_.expires_after(std::chrono::seconds(20));
    beast::error_code ec;
    http::async_read(stream_, buffer_, parser, [&](beast::error_code e, std::size_t) { ec = e; });
    io_.restart();
    io_.run();
    if (ec) return {};
    return {parser.get().result_int(), std::string(parser.get()[http::field::content_type]),
            parser.get().body()};
  }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_{io_};
  beast::flat_buffer buffer_;
};

std::string head(const std::string& request_line, std::uint64_t length,
                 const std::string& token = "", const std::string& extra = "") {
  std::string text =
      request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!token.empty()) text += "Authorization: Bearer " + token + "\r\n";
  return text + "Content-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

// `levels` containers, one inside the other, in a field of the sign-in record.
std::string nested(std::size_t levels) {
  return "{\"email\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

class BodyLimits : public ServiceFixture {
 protected:
  void expect_health() {
    EXPECT_EQ(http_call(service_->port(), {"GET", "/v1/health"}).status, 200u);
  }
};

// Each of these is answered while its body is still unsent, and the service answers others
// while the refused connection stays open.
TEST_F(BodyLimits, RefusesFromTheHeadAloneAndGoesOnServing) {
  const std::string token = sign_in("ann@example.com")["token"];
  struct Case {
    std::string request_line;
    std::uint64_t length;
    std::string token;
    unsigned status;
    const char* code;
  };
  const Case cases[] = {
      // A sign-in needs a few hundred bytes.
      {"POST /v1/auth/start", 16 * k_mib, "", 413, "too_large"},
      {"POST /v1/auth/verify", 5000, "", 413, "too_large"},
      // A large body only for a live session.
      {"PUT /v1/me/docs/notes", 8 * k_mib, "", 401, "signed_out"},
      {"PUT /v1/me/docs/notes", 8 * k_mib, "not-a-session", 401, "signed_out"},
      {"PUT /v1/me/docs/notes", 17 * k_mib, token, 413, "too_large"},
      // Each endpoint's own cap.
      {"PUT /v1/me/profile", 1 * k_mib, token, 413, "too_large"},
      {"POST /v1/workspaces", 1 * k_mib, token, 413, "too_large"},
      {"PUT /v1/workspaces/1/access/grants", 64 * 1024, token, 413, "too_large"},
      {"POST /v1/workspaces/1/invites", 2 * k_mib, token, 413, "too_large"},
  };
  for (const Case& c : cases) {
    RawRequest hostile(service_->port(), head(c.request_line, c.length, c.token));
    HttpReply reply = hostile.read_reply();
    EXPECT_EQ(reply.status, c.status) << c.request_line << " " << c.length;
    ASSERT_TRUE(json::accept(reply.body)) << c.request_line << ": " << reply.body;
    EXPECT_EQ(reply.json()["code"], c.code) << c.request_line;
    expect_health();
    // What the client still sends is dropped, not kept.
    hostile.send(std::string(64 * 1024, ' '));
    expect_health();
  }
}

TEST_F(BodyLimits, RefusesAChunkedBodyOnceItPassesTheCap) {
  RawRequest hostile(service_->port(),
                     "POST /v1/auth/start HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  hostile.send("2000\r\n" + std::string(0x2000, ' ') + "\r\n");
  HttpReply reply = hostile.read_reply();
  EXPECT_EQ(reply.status, 413u);
  EXPECT_EQ(reply.json()["code"], "too_large");
  expect_health();
}

// The limit is the application's reader's own: what it reads, the service reads.
TEST_F(BodyLimits, RefusesNestingDeeperThanTheAppReaderDoes) {
  for (std::size_t levels : {montaro::json::k_max_depth, montaro::json::k_max_depth + 1}) {
    const std::string body = nested(levels);
    const bool app_reads = montaro::json::parse(body).ok();
    HttpReply reply = http_call(service_->port(), {"POST", "/v1/auth/start", body});
    EXPECT_EQ(reply.status, 400u) << levels;
    if (app_reads) {
      EXPECT_EQ(reply.json()["message"], "invalid type: `email` must be a string") << levels;
    } else {
      EXPECT_EQ(reply.json()["message"], "The request body is nested too deeply.") << levels;
    }
    EXPECT_EQ(app_reads, levels <= montaro::json::k_max_depth);
  }
}

// Bodies within the document cap that would make the service build millions of values.
TEST_F(BodyLimits, RefusesBodiesThatWouldBuildTooMuchWhileOthersAreServed) {
  const std::string token = sign_in("ann@example.com")["token"];
  std::string deep;
  for (int i = 0; i < 400'000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(400'000, '}');
  std::string many = "{\"body\":\"x\",\"scope\":[";
  for (int i = 0; i < 1'000'000; ++i) many += "{},";
  many += "{}]}";
  const std::pair<const std::string*, const char*> cases[] = {
      {&deep, "The request body is nested too deeply."},
      {&many, "The request body holds too many values."},
  };
  for (const auto& [body, message] : cases) {
    RawRequest hostile(service_->port(), head("PUT /v1/me/docs/notes", body->size(), token));
    // Half the body: the service waits for the rest and serves others meanwhile.
    hostile.send(std::string_view(*body).substr(0, body->size() / 2));
    expect_health();
    hostile.send(std::string_view(*body).substr(body->size() / 2));
    HttpReply reply = hostile.read_reply();
    EXPECT_EQ(reply.status, 400u) << message;
    EXPECT_EQ(reply.json()["message"], message);
    expect_health();
  }
}

TEST_F(BodyLimits, BoundsLargeBodiesInFlightAtOnce) {
  const std::string token = sign_in("ann@example.com")["token"];
  // Four of the largest documents, none finished.
  std::vector<std::unique_ptr<RawRequest>> unfinished;
  for (int i = 0; i < 4; ++i) {
    unfinished.push_back(std::make_unique<RawRequest>(
        service_->port(), head("PUT /v1/me/docs/big", 16 * k_mib, token)));
  }
  const std::string doc = json{{"body", std::string(8000, 'x')}}.dump();
  auto put_doc = [&] { return call("PUT", "/v1/me/docs/small", json::parse(doc), token); };
  ASSERT_TRUE(montaro::test::wait_for([&] { return put_doc().status == 503; }));
  HttpReply busy = put_doc();
  EXPECT_EQ(busy.json()["code"], "busy");
  // Small records, a sign-in among them, still go through.
  EXPECT_EQ(call("POST", "/v1/auth/start", json{{"email", "bob@example.com"}}).status, 200u);
  expect_health();
  unfinished.clear();
  EXPECT_TRUE(montaro::test::wait_for([&] { return put_doc().status == 200; }));
}

// A client that asks first is told to go on only when the body will be taken.
TEST_F(BodyLimits, AnswersExpectContinueFromTheHead) {
  const std::string token = sign_in("ann@example.com")["token"];
  const std::string body = json{{"body", std::string(2 * k_mib, 'x')}}.dump();
  RawRequest asking(service_->port(),
                    head("PUT /v1/me/docs/notes", body.size(), token, "Expect: 100-continue\r\n"));
  EXPECT_EQ(asking.read_reply().status, 100u);
  asking.send(body);
  EXPECT_EQ(asking.read_reply().status, 200u);

  RawRequest refused(service_->port(),
                     head("PUT /v1/me/docs/notes", body.size(), "", "Expect: 100-continue\r\n"));
  EXPECT_EQ(refused.read_reply().status, 401u);
}

}  // namespace
}  // namespace montaro::service::test
