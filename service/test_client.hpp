/*
 * Runs the real service on its own thread and talks to it over loopback with blocking calls, one
 * new connection per request. A test calls `call`, which turns JSON into an `HttpCall`, picks
 * plain HTTP or HTTPS by whether `tls_` is set, and hands the stream to the shared `exchange`.
 * Sign-in codes are read back from the outbox file in the service's data folder. `start` and
 * `halt` bracket the service's life, and options kept in members are read only by `start`, so a
 * change takes effect at the next `restart`.
 */
#pragma once
// A tiny blocking HTTP(S) client for the service's tests, and a fixture that runs the service on a
// loopback port with a clock the test moves, in plain HTTP or, with a test CA, HTTPS.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "service/service.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::service::test {

struct HttpReply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  // Parsing throws when the body is no JSON, which includes the empty reply that a failed exchange
  // gives.
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct HttpCall {
  HttpCall(std::string method_, std::string target_, std::optional<std::string> body_ = {},
           std::optional<std::string> token_ = {}, std::string content_type_ = "application/json")
      : method(std::move(method_)),
        target(std::move(target_)),
        body(std::move(body_)),
        token(std::move(token_)),
        content_type(std::move(content_type_)) {}
  std::string method;
  std::string target;
  std::optional<std::string> body;
  std::optional<std::string> token;
  std::string content_type = "application/json";
};

// Works for a plain and a TLS stream alike. A failed write throws, while a failed read comes back
// as a reply with status 0.
template <class Stream>
HttpReply exchange(Stream& stream, const HttpCall& call) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
  request.set(http::field::host, "127.0.0.1");
  if (call.token) request.set(http::field::authorization, "Bearer " + *call.token);
  if (call.body) {
    request.set(http::field::content_type, call.content_type);
    request.body() = *call.body;
  }
  // Has to follow the body, since it derives Content-Length from it.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raised to 64 MiB, because Beast's default limit for a response is lower and a larger body
  // would end in a read error.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  // Status 0 is no HTTP status, so a test that expects 200 or 403 fails on it.
  if (ec) return {};
  HttpReply reply;
  reply.status = parser.get().result_int();
  reply.content_type = std::string(parser.get()[http::field::content_type]);
  reply.body = parser.get().body();
  beast::error_code ignored;
  // Closes the TCP layer under either kind of stream. The reply is already copied, so an error
  // here, such as a peer that closed first, changes nothing.
  beast::get_lowest_layer(stream).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  return reply;
}

inline HttpReply http_call(std::uint16_t port, const HttpCall& call) {
  boost::asio::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  return exchange(stream, call);
}

// Over HTTPS, trusting only the CA of the file; empty when the certificate doesn't verify.
inline HttpReply https_call(std::uint16_t port, const std::filesystem::path& ca, const HttpCall& call) {
  namespace ssl = boost::asio::ssl;
  boost::asio::io_context io;
  ssl::context context(ssl::context::tls_client);
  context.load_verify_file(ca.string());
  context.set_verify_mode(ssl::verify_peer);
  boost::beast::ssl_stream<boost::beast::tcp_stream> stream(io, context);
  // Makes verification also demand that the certificate names the IP address 127.0.0.1. Without it
  // any certificate of that CA would pass. It must be set before the handshake, which does the
  // checking.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
  boost::beast::get_lowest_layer(stream).connect(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  boost::beast::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return {};
  return exchange(stream, call);
}

// The last code the outbox holds for the address, or the empty text.
inline std::string last_code(const std::filesystem::path& outbox, const std::string& email) {
  std::ifstream in(outbox);
  std::string line;
  std::string code;
  const std::string prefix = "code for " + email + ": ";
  while (std::getline(in, line)) {
    // `rfind` from position 0 matches only at the start of the line. Later matches overwrite
    // earlier ones, so the newest code for the address wins, and lines for other addresses are
    // passed over.
    if (line.rfind(prefix, 0) == 0) code = line.substr(prefix.size());
  }
  return code;
}

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { halt(); }

  // Expects no running service, as assigning to a `thread_` that is still joinable would end the
  // program. The data folder is the same each time, so accounts and documents outlive a `restart`.
  void start(bool require_totp = false) {
    ServiceOptions options;
    options.data_dir = dir_.path() / "service";
    // Read from the service's thread while the test moves the clock, hence the atomic. It captures
    // the fixture, which must outlive the service.
    options.now = [this] { return now_.load(); };
    options.require_totp = require_totp;
    options.record_requests = true;
    options.feed_hold = feed_hold_;
    options.device_doc_rule = device_doc_rule_;
    if (tls_) {
      options.tls_cert = tls_->cert;
      options.tls_key = tls_->key;
    }
    auto opened = Service::open(std::move(options));
    // On failure this returns from `start` with `service_` still null, and `halt` then has nothing
    // to do.
    ASSERT_TRUE(opened.ok()) << opened.error().full_text();
    service_ = std::move(*opened);
    // `run` occupies this second thread, leaving the test's own thread free for blocking calls.
    thread_ = std::thread([this] { service_->run(); });
  }

  // The order matters: `stop` lets `run` return, `join` waits for that, and only then is the
  // service destroyed. Calling it again is harmless, because `service_` is null by then.
  void halt() {
    if (!service_) return;
    service_->stop();
    thread_.join();
    service_.reset();
  }

  void restart(bool require_totp = false) {
    halt();
    start(require_totp);
  }

  HttpReply call(const std::string& method, const std::string& target,
                 std::optional<nlohmann::json> body = std::nullopt,
                 std::optional<std::string> token = std::nullopt) {
    HttpCall request{method, target, std::nullopt, std::move(token)};
    // Without JSON the body stays unset, so the request goes out with no content type either.
    if (body) request.body = body->dump();
    return tls_ ? https_call(service_->port(), tls_->ca, request) : http_call(service_->port(), request);
  }

  std::filesystem::path outbox() const { return dir_.path() / "service" / k_outbox_file; }

  // Asks for a code and answers it as the outbox shows it.
  std::string request_code(const std::string& email) {
    HttpReply started = call("POST", "/v1/auth/start", nlohmann::json{{"email", email}});
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
    EXPECT_EQ(started.status, 200u) << started.body;
    return last_code(outbox(), email);
  }

  static nlohmann::json verify_body(const std::string& email, const std::string& code,
                                    const std::string& endpoint = "ep-one",
                                    std::optional<std::string> totp = std::nullopt) {
    nlohmann::json body{{"email", email},
                        {"code", code},
                        {"device_name", "PC " + endpoint},
                        {"endpoint_id", endpoint}};
    // The key is left out altogether when no second factor is given, which the service answers
    // differently from a wrong one.
    if (totp) body["totp"] = *totp;
    return body;
  }

  // A full sign-in; answers the `Session` reply.
  nlohmann::json sign_in(const std::string& email, const std::string& endpoint = "ep-one") {
    std::string code = request_code(email);
    HttpReply verified = call("POST", "/v1/auth/verify", verify_body(email, code, endpoint));
    EXPECT_EQ(verified.status, 200u) << verified.body;
    return verified.json();
  }

  // Declared before `service_`, so the folder is destroyed after the service that works in it.
  montaro::test::TempDir dir_;
  // Exactly the start of a 30-second step (56,666,667 × 30), so adding 30 moves one whole
  // two-factor step, and up to 29 seconds stay within the same one.
  std::atomic<std::int64_t> now_{1'700'000'010};
  std::chrono::milliseconds feed_hold_ = std::chrono::seconds(30);  // set before `restart`
  bool device_doc_rule_ = true;                                     // likewise
  // Set before `start` (a fixture's SetUp): the service speaks HTTPS with this PC's certificate.
  std::optional<montaro::test::TestCertificates> tls_;
  std::unique_ptr<Service> service_;
  std::thread thread_;
};

// Ann owns the workspace "Film"; Bob (a desktop and a laptop) and Cleo are members with no role.
class ThreeMembersFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ann_ = sign_in("ann@example.com", "ann-pc")["token"];
    nlohmann::json bob = sign_in("bob@example.com", "bob-desktop");
    bob_ = bob["token"];
    bob_desktop_ = bob["device_id"];
    bob_laptop_ = sign_in("bob@example.com", "bob-laptop")["token"];
    cleo_ = sign_in("cleo@example.com", "cleo-pc")["token"];
    nlohmann::json made =
        call("POST", "/v1/workspaces", nlohmann::json{{"name", "Film"}}, ann_).json();
    ws_ = "/v1/workspaces/" + std::to_string(made["id"].get<std::int64_t>());
    // Each member joins with an invite of their own. The empty scopes list is what leaves them
    // without a role.
    for (const std::string* joining : {&bob_, &cleo_}) {
      std::string code =
          call("POST", ws_ + "/invites", nlohmann::json{{"scopes", nlohmann::json::array()}}, ann_)
              .json()["code"];
      ASSERT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, *joining).status,
                200u);
    }
  }

  HttpReply remove(const std::string& id, const std::string& token) {
    return call("DELETE", ws_ + "/docs/" + id, std::nullopt, token);
  }

  std::string ann_, bob_, bob_laptop_, cleo_, ws_;
  std::int64_t bob_desktop_ = 0;
};

}  // namespace montaro::service::test
