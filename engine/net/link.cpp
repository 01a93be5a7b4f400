#include "engine/net/detail/link.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <openssl/ssl.h>

#include "base/asio_timers.hpp"
#include "base/resume_on.hpp"

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Closes the socket when its time passes before the step in progress ends; the step then fails
// and reads as timed out. What the timer decides is done on the socket's strand, like the step.
// No timers given: real ones on the socket's strand.
class Deadline {
 public:
  Deadline(tcp::socket& socket, Timeout timeout, base::Timers* timers)
      : state_(std::make_shared<State>()),
        timer_(timers ? timers->make() : base::asio_timers(socket.get_executor())->make()) {
    timer_->start(timeout, base::resume_on<bool>(socket.get_executor(), [state = state_, &socket](bool fired) {
      if (!fired || state->over) return;
      state->fired = true;
      error_code ignored;
      socket.close(ignored);
    }));
  }
  ~Deadline() {
    state_->over = true;
    timer_->cancel();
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
  std::unique_ptr<base::Timer> timer_;
};

base::Error link_error(std::string what, const error_code& ec) {
  return base::Error(std::move(what)).caused_by(ec == asio::error::timed_out ? "timed out" : ec.message());
}

// Where the end of the text lies in what is seen now, given the text so far (the end may straddle
// both): how many of the seen bytes to take, and whether the text then ends.
struct Take {
  std::size_t bytes = 0;
  bool ends = false;
};

Take take_up_to(const std::string& text, std::string_view seen, std::string_view end) {
  const std::size_t back = std::min(text.size(), end.size() - 1);
  std::string window = text.substr(text.size() - back);
  window.append(seen);
  const std::size_t at = window.find(end);
  if (at == std::string::npos) return {seen.size(), false};
  return {at + end.size() - back, true};
}

// Looks at what arrived without taking it, then takes only what belongs to the text up to and
// including `end`, so that no byte after it leaves the socket.
asio::awaitable<error_code> read_plain_until(tcp::socket& socket, std::string& text, std::size_t limit,
                                             std::string_view end, const std::optional<Deadline>& deadline) {
  std::vector<char> seen(limit);
  error_code ec;
  for (;;) {
    // Both reads are asynchronous: a readiness the reactor reports late, for bytes already taken,
    // would otherwise leave a blocking receive holding this thread and the link's strand.
    std::size_t n = co_await socket.async_receive(asio::buffer(seen.data(), limit - text.size()),
                                                  tcp::socket::message_peek,
                                                  asio::redirect_error(asio::use_awaitable, ec));
    if (deadline && deadline->fired()) ec = asio::error::timed_out;
    if (ec) co_return ec;
    const Take take = take_up_to(text, std::string_view(seen.data(), n), end);
    n = co_await socket.async_receive(asio::buffer(seen.data(), take.bytes), 0,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    text.append(seen.data(), n);
    if (take.ends && n == take.bytes) co_return error_code();
    if (text.size() >= limit) co_return asio::error::message_size;
  }
}

// Inside TLS nothing can be looked at before a record is read: one byte is taken (the text goes
// on past it, its end not having come), then the rest of that record is looked at where OpenSSL
// keeps it and only what belongs to the text is taken.
asio::awaitable<error_code> read_tls_until(LinkStream::OuterTls& tls, std::string& text, std::size_t limit,
                                           std::string_view end, const std::optional<Deadline>& deadline) {
  std::vector<char> seen(limit);
  error_code ec;
  for (;;) {
    if (SSL_pending(tls.native_handle()) == 0) {
      char first = 0;
      co_await asio::async_read(tls, asio::buffer(&first, 1), asio::redirect_error(asio::use_awaitable, ec));
      if (deadline && deadline->fired()) ec = asio::error::timed_out;
      if (ec) co_return ec;
      text.push_back(first);
      if (text.ends_with(end)) co_return error_code();
      if (text.size() >= limit) co_return asio::error::message_size;
    }
    const int pending = SSL_pending(tls.native_handle());
    if (pending <= 0) continue;
    const int room = static_cast<int>(std::min<std::size_t>(limit - text.size(), static_cast<std::size_t>(pending)));
    const int n = SSL_peek(tls.native_handle(), seen.data(), room);
    if (n <= 0) co_return asio::error::eof;
    const Take take = take_up_to(text, std::string_view(seen.data(), static_cast<std::size_t>(n)), end);
    co_await asio::async_read(tls, asio::buffer(seen.data(), take.bytes), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    text.append(seen.data(), take.bytes);
    if (take.ends) co_return error_code();
    if (text.size() >= limit) co_return asio::error::message_size;
  }
}

asio::awaitable<base::Result<std::string>> read_until(LinkStream& link, std::optional<Timeout> timeout,
                                                      base::Timers* timers, std::size_t limit, std::string_view end) {
  std::optional<Deadline> deadline;
  if (timeout) deadline.emplace(link.socket(), *timeout, timers);
  std::string text;
  error_code ec = link.outer() ? co_await read_tls_until(*link.outer(), text, limit, end, deadline)
                               : co_await read_plain_until(link.socket(), text, limit, end, deadline);
  if (!ec) co_return text;
  if (deadline && deadline->fired()) ec = asio::error::timed_out;
  co_return base::fail(link_error("read", ec));
}

// `shake` runs the handshake and gives its error.
template <class Shake>
asio::awaitable<base::Status> handshake(tcp::socket& socket, Timeout timeout, base::Timers* timers, Shake shake) {
  error_code ec;
  {
    Deadline deadline(socket, timeout, timers);
    ec = co_await shake();
    if (deadline.fired()) ec = asio::error::timed_out;
  }
  if (ec) co_return base::fail(link_error("TLS handshake", ec));
  co_return base::Status();
}

}  // namespace

tcp::endpoint to_asio(const blobs::SocketAddress& address) {
  if (address.v6) {
    asio::ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), address.ip.data(), bytes.size());
    return {asio::ip::address_v6(bytes), address.port};
  }
  asio::ip::address_v4::bytes_type bytes{};
  std::memcpy(bytes.data(), address.ip.data(), bytes.size());
  return {asio::ip::address_v4(bytes), address.port};
}

blobs::SocketAddress from_asio(const tcp::endpoint& endpoint) {
  blobs::SocketAddress out;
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

asio::awaitable<base::Status> tcp_connect(tcp::socket& socket, tcp::endpoint to, Timeout timeout,
                                          base::Timers* timers) {
  error_code ec;
  {
    Deadline deadline(socket, timeout, timers);
    co_await socket.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.fired()) ec = asio::error::timed_out;
  }
  if (ec) co_return base::fail(link_error("connect to " + to.address().to_string() + ":" + std::to_string(to.port()), ec));
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  co_return base::Status();
}

asio::awaitable<base::Status> tls_handshake(TlsSession& tls, asio::ssl::stream_base::handshake_type side,
                                            Timeout timeout, base::Timers* timers) {
  co_return co_await handshake(tls.lowest_layer(), timeout, timers,
                               [&] { return tls.handshake(side == asio::ssl::stream_base::client); });
}

asio::awaitable<base::Status> tls_handshake(LinkStream::OuterTls& tls, asio::ssl::stream_base::handshake_type side,
                                            Timeout timeout, base::Timers* timers) {
  co_return co_await handshake(tls.next_layer(), timeout, timers, [&]() -> asio::awaitable<error_code> {
    error_code ec;
    co_await tls.async_handshake(side, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  });
}

asio::awaitable<base::Status> write_text(LinkStream& link, std::string text, Timeout timeout, base::Timers* timers) {
  error_code ec;
  {
    Deadline deadline(link.socket(), timeout, timers);
    co_await asio::async_write(link, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.fired()) ec = asio::error::timed_out;
  }
  if (ec) co_return base::fail(link_error("write", ec));
  co_return base::Status();
}

asio::awaitable<base::Result<std::string>> read_http_head(LinkStream& link, Timeout timeout, base::Timers* timers,
                                                          std::size_t limit) {
  co_return co_await read_until(link, timeout, timers, limit, "\r\n\r\n");
}

asio::awaitable<base::Result<std::string>> read_line(LinkStream& link, std::size_t limit) {
  auto line = co_await read_until(link, std::nullopt, nullptr, limit, "\n");
  if (!line) co_return std::move(line);
  line->pop_back();
  if (!line->empty() && line->back() == '\r') line->pop_back();
  co_return std::move(line);
}

std::size_t LinkStream::ready_bytes() {
  error_code ec;
  std::size_t ready = socket_.available(ec);
  if (ec) return 0;
  if (outer_) ready += static_cast<std::size_t>(std::max(0, SSL_pending(outer_->native_handle())));
  return ready;
}

}  // namespace montaro::engine::net::detail
