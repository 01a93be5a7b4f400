#pragma once
// For the dock's tests: a plain blocking client on 127.0.0.1 that sends raw bytes and reads one
// reply, and a port nothing listens on.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::dock::testing {

struct ClientReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class DockClient {
 public:
  // Connects; `connected()` says whether anything listened.
  explicit DockClient(std::uint16_t port) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // The next reply, or none when the connection closes first. A reply to HEAD is read without a
  // body, whatever its Content-Length says.
  std::optional<ClientReply> reply(bool to_head = false) {
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(to_head);
    boost::system::error_code ec;
    if (buffer_.size() == 0 && !readable()) return std::nullopt;
    boost::beast::http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    ClientReply reply;
    auto& message = parser.get();
    reply.status = message.result_int();
    for (const auto& field : message) {
      reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = message.body();
    return reply;
  }

  // True once the server has closed the connection (end of stream or reset).
  bool closed_by_server() {
    if (!readable()) return false;
    char byte = 0;
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return n == 0 && ec && ec != boost::asio::error::would_block &&
           ec != boost::asio::error::try_again;
  }

 private:
  // Whether anything (bytes, the end or a reset) is there to read within a limit that is a
  // safety net against a hang, never a wait the test relies on. Asio's blocking reads wait on
  // past a socket's own receive time, so the limit is kept here.
  bool readable() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 30'000) > 0;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
};

inline std::string get(std::string_view target, std::uint16_t port) {
  return std::string("GET ") + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// A port that was free a moment ago.
inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// The five headers every reply starts with, by name.
inline std::vector<std::string> first_five_names(const ClientReply& reply) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < reply.headers.size() && i < 5; ++i) {
    names.push_back(reply.headers[i].first);
  }
  return names;
}

inline const std::vector<std::string> k_five_names = {"Content-Type", "Cache-Control",
                                                      "X-Content-Type-Options", "Referrer-Policy",
                                                      "Content-Security-Policy"};

}  // namespace montaro::dock::testing
