#include "engine/net/detail/link.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Closes the socket when its time passes before the step in progress ends; the step then fails
// and reads as timed out. The timer runs on the socket's strand, like the step.
class Deadline {
 public:
  Deadline(tcp::socket& socket, Timeout timeout)
      : state_(std::make_shared<State>()), timer_(socket.get_executor(), timeout) {
    timer_.async_wait([state = state_, &socket](error_code ec) {
      if (ec || state->over) return;
      state->fired = true;
      error_code ignored;
      socket.close(ignored);
    });
  }
  ~Deadline() {
    state_->over = true;
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool fired() const { return state_->fired; }

 private:
  struct State {
    bool over = false;  // the step ended; the socket may be gone
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

base::Error link_error(std::string what, const error_code& ec) {
  return base::Error(std::move(what)).caused_by(ec == asio::error::timed_out ? "timed out" : ec.message());
}

// Looks at what arrived without taking it, then takes only what belongs to the text up to and
// including `end`, so that no byte after it leaves the socket.
asio::awaitable<base::Result<std::string>> read_until(tcp::socket& socket, std::optional<Timeout> timeout,
                                                      std::size_t limit, std::string_view end) {
  std::optional<Deadline> deadline;
  if (timeout) deadline.emplace(socket, *timeout);
  std::string text;
  std::vector<char> seen(limit);
  error_code ec;
  for (;;) {
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline && deadline->fired()) ec = asio::error::timed_out;
    if (ec) break;
    const std::size_t room = limit - text.size();
    std::size_t n = socket.receive(asio::buffer(seen.data(), room), tcp::socket::message_peek, ec);
    if (!ec && n == 0) ec = asio::error::eof;
    if (ec) break;
    // The end may straddle what was taken before and what is seen now.
    const std::size_t back = std::min(text.size(), end.size() - 1);
    std::string window = text.substr(text.size() - back);
    window.append(seen.data(), n);
    const std::size_t at = window.find(end);
    const std::size_t take = at == std::string::npos ? n : at + end.size() - back;
    n = socket.receive(asio::buffer(seen.data(), take), 0, ec);
    if (ec) break;
    text.append(seen.data(), n);
    if (at != std::string::npos && n == take) co_return text;
    if (text.size() >= limit) {
      ec = asio::error::message_size;
      break;
    }
  }
  co_return base::fail(link_error("read", ec));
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

asio::awaitable<base::Result<std::vector<tcp::endpoint>>> resolve(tcp::socket& socket, std::string host,
                                                                  std::uint16_t port) {
  tcp::resolver resolver(socket.get_executor());
  error_code ec;
  const std::string service = std::to_string(port);
  auto found = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || found.empty()) co_return base::fail(ec ? ec.message() : std::string("no address"));
  std::vector<tcp::endpoint> out;
  for (const auto& entry : found) out.push_back(entry.endpoint());
  co_return out;
}

asio::awaitable<base::Status> tcp_connect(tcp::socket& socket, tcp::endpoint to, Timeout timeout) {
  error_code ec;
  {
    Deadline deadline(socket, timeout);
    co_await socket.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.fired()) ec = asio::error::timed_out;
  }
  if (ec) co_return base::fail(link_error("connect to " + to.address().to_string() + ":" + std::to_string(to.port()), ec));
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  co_return base::Status();
}

asio::awaitable<base::Status> tls_handshake(TlsStream& tls, asio::ssl::stream_base::handshake_type side,
                                            Timeout timeout) {
  error_code ec;
  {
    Deadline deadline(tls.next_layer(), timeout);
    co_await tls.async_handshake(side, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.fired()) ec = asio::error::timed_out;
  }
  if (ec) co_return base::fail(link_error("TLS handshake", ec));
  co_return base::Status();
}

asio::awaitable<base::Status> write_text(tcp::socket& socket, std::string text, Timeout timeout) {
  error_code ec;
  {
    Deadline deadline(socket, timeout);
    co_await asio::async_write(socket, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.fired()) ec = asio::error::timed_out;
  }
  if (ec) co_return base::fail(link_error("write", ec));
  co_return base::Status();
}

asio::awaitable<base::Result<std::string>> read_http_head(tcp::socket& socket, Timeout timeout, std::size_t limit) {
  co_return co_await read_until(socket, timeout, limit, "\r\n\r\n");
}

asio::awaitable<base::Result<std::string>> read_line(tcp::socket& socket, std::size_t limit) {
  auto line = co_await read_until(socket, std::nullopt, limit, "\n");
  if (!line) co_return std::move(line);
  line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  co_return std::move(line);
}

}  // namespace montaro::engine::net::detail
