#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request (method, target,
// headers, body and the connection it came on) and answers what the test scripts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::test {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string head;  // the request line and header lines exactly as received
  std::string method;
  std::string target;
  HeaderLines headers;  // as received, in order
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  HeaderLines headers;  // a body without a Content-Type header is sent as application/json
  std::chrono::milliseconds delay{0};  // waited before the reply is sent

  static ScriptedReply with(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
  static ScriptedReply redirect(int status, std::string location) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
  }
};

enum class Transport { plain, tls };

class HttpFixture {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Listens on a free port of 127.0.0.1 at once. With TLS it presents a certificate for
  // 127.0.0.1 made for this fixture alone, trusted through ca_file().
  explicit HttpFixture(Transport transport = Transport::plain);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>" ("https://" with TLS), no trailing "/"
  std::string ca_file() const;  // the PEM file of the certificate; empty without TLS

  // Queued replies are used first, in order; with none queued the handler answers (by default a
  // 404 with an empty body).
  void push(ScriptedReply reply);
  void set_handler(Handler handler);

  std::vector<RecordedRequest> requests() const;
  int connections() const;
  // The protocols the last TLS client offered by ALPN, in its order.
  std::vector<std::string> alpn_offered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t unused_port();

}  // namespace montaro::test
