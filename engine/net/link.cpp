#include "engine/net/detail/link.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

using Done = std::function<void(error_code)>;

// Starts `op` on the strand and waits; when the timeout passes first the socket is closed,
// which ends the operation with an error.
error_code run_waiting(const Strand& strand, tcp::socket& socket, std::optional<Timeout> timeout,
                       std::function<void(Done)> op) {
  auto promise = std::make_shared<std::promise<error_code>>();
  auto future = promise->get_future();
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_shared<asio::steady_timer>(strand);
  asio::post(strand, [&socket, timeout, op = std::move(op), promise, timed_out, timer] {
    if (timeout) {
      timer->expires_after(*timeout);
      timer->async_wait([&socket, timed_out](error_code ec) {
        if (ec) return;
        *timed_out = true;
        error_code ignored;
        socket.close(ignored);
      });
    }
    op([promise, timer](error_code ec) {
      timer->cancel();
      promise->set_value(ec);
    });
  });
  error_code ec = future.get();
  if (*timed_out) return asio::error::timed_out;
  return ec;
}

base::Error link_error(std::string what, const error_code& ec) {
  return base::Error(std::move(what)).caused_by(ec == asio::error::timed_out ? "timed out" : ec.message());
}

}  // namespace

tcp::endpoint to_asio(const SocketAddress& address) {
  if (address.v6) {
    asio::ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), address.ip.data(), bytes.size());
    return {asio::ip::address_v6(bytes), address.port};
  }
  asio::ip::address_v4::bytes_type bytes{};
  std::memcpy(bytes.data(), address.ip.data(), bytes.size());
  return {asio::ip::address_v4(bytes), address.port};
}

SocketAddress from_asio(const tcp::endpoint& endpoint) {
  SocketAddress out;
  out.port = endpoint.port();
  if (endpoint.address().is_v6()) {
    out.v6 = true;
    auto bytes = endpoint.address().to_v6().to_bytes();
    std::memcpy(out.ip.data(), bytes.data(), bytes.size());
  } else {
    auto bytes = endpoint.address().to_v4().to_bytes();
    std::memcpy(out.ip.data(), bytes.data(), bytes.size());
  }
  return out;
}

base::Status tcp_connect(const Strand& strand, tcp::socket& socket, const tcp::endpoint& to, Timeout timeout) {
  error_code ec = run_waiting(strand, socket, timeout, [&socket, to](Done done) {
    socket.async_connect(to, [done](error_code e) { done(e); });
  });
  if (ec) return base::fail(link_error("connect to " + to.address().to_string() + ":" + std::to_string(to.port()), ec));
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  return {};
}

base::Status tls_handshake(const Strand& strand, TlsStream& tls, asio::ssl::stream_base::handshake_type side,
                           Timeout timeout) {
  error_code ec = run_waiting(strand, tls.next_layer(), timeout, [&tls, side](Done done) {
    tls.async_handshake(side, [done](error_code e) { done(e); });
  });
  if (ec) return base::fail(link_error("TLS handshake", ec));
  return {};
}

base::Status write_text(const Strand& strand, tcp::socket& socket, std::string_view text, Timeout timeout) {
  error_code ec = run_waiting(strand, socket, timeout, [&socket, text](Done done) {
    asio::async_write(socket, asio::buffer(text.data(), text.size()), [done](error_code e, std::size_t) { done(e); });
  });
  if (ec) return base::fail(link_error("write", ec));
  return {};
}

namespace {

base::Result<std::string> read_until(const Strand& strand, tcp::socket& socket, std::optional<Timeout> timeout,
                                     std::size_t limit, std::string_view end) {
  std::string text;
  auto byte = std::make_shared<char>(0);
  error_code ec = run_waiting(strand, socket, timeout, [&socket, &text, byte, limit, end](Done done) {
    auto step = std::make_shared<std::function<void()>>();
    *step = [&socket, &text, byte, limit, end, done, step] {
      asio::async_read(socket, asio::buffer(byte.get(), 1), [&text, byte, limit, end, done, step](error_code e, std::size_t) {
        if (e) {
          *step = nullptr;
          return done(e);
        }
        text.push_back(*byte);
        if (text.ends_with(end)) {
          *step = nullptr;
          return done({});
        }
        if (text.size() >= limit) {
          *step = nullptr;
          return done(asio::error::message_size);
        }
        (*step)();
      });
    };
    (*step)();
  });
  if (ec) return base::fail(link_error("read", ec));
  return text;
}

}  // namespace

base::Result<std::string> read_http_head(const Strand& strand, tcp::socket& socket, Timeout timeout, std::size_t limit) {
  return read_until(strand, socket, timeout, limit, "\r\n\r\n");
}

base::Result<std::string> read_line(const Strand& strand, tcp::socket& socket, std::size_t limit) {
  auto line = read_until(strand, socket, std::nullopt, limit, "\n");
  if (!line) return line;
  line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

}  // namespace montaro::engine::net::detail
