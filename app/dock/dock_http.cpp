#include "app/dock/dock_http.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dock/dock_log_path.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/log.hpp"
#include "base/resume_on.hpp"
#include "base/timers.hpp"

namespace montaro::dock {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::string_view k_log = "dock";

// One open connection; its socket is only touched on its own strand.
struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  void close() {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  tcp::socket socket;
  bool reading = false;  // waiting for (or in) a request, not answering one
};

void post_close(const std::shared_ptr<Connection>& connection) {
  asio::post(connection->socket.get_executor(), [connection] { connection->close(); });
}

DockRequest dock_request_of(http::request<http::string_body>& message) {
  DockRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

// A reply to HEAD carries the length of the body it would have had and no body, so a client
// that keeps the connection reads the next reply where it starts.
asio::awaitable<error_code> write_reply(tcp::socket& socket, const DockReply& reply,
                                        unsigned version, bool keep_alive, bool head = false) {
  error_code ec;
  if (head) {
    http::response<http::empty_body> message;
    message.version(version);
    message.result(reply.status);
    for (const auto& [name, value] : reply.headers) message.insert(name, value);
    message.content_length(reply.body.size());
    message.keep_alive(keep_alive);
    co_await http::async_write(socket, message, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }
  http::response<http::string_body> message;
  message.version(version);
  message.result(reply.status);
  for (const auto& [name, value] : reply.headers) message.insert(name, value);
  message.body() = reply.body;
  message.keep_alive(keep_alive);
  message.prepare_payload();
  co_await http::async_write(socket, message, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

class Listener final : public DockListener, public std::enable_shared_from_this<Listener> {
 public:
  Listener(runtime::Runtime& runtime, base::Timers& timers, tcp::acceptor acceptor,
           DockHandler handler, DockLimits limits)
      : runtime_(runtime),
        timers_(timers),
        acceptor_(std::move(acceptor)),
        port_(acceptor_.local_endpoint().port()),
        handler_(std::move(handler)),
        limits_(limits) {}

  std::uint16_t port() const override { return port_; }

  void start(std::function<void()> ended) override {
    {
      std::lock_guard lock(mutex_);
      ended_call_ = std::move(ended);
      accepting_ = true;
    }
    asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
  }

  void stop() override {
    std::vector<std::shared_ptr<Connection>> open;
    base::Resume<> room;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      open = connections_;
      room = std::exchange(room_, nullptr);
    }
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      error_code ignored;
      self->acceptor_.close(ignored);
    });
    if (room) room();
    for (auto& connection : open) {
      asio::post(connection->socket.get_executor(), [connection] {
        if (connection->reading) connection->close();
      });
    }
  }

  void drop() override {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      open = connections_;
    }
    for (auto& connection : open) post_close(connection);
  }

  bool ended() const override {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Until fewer than the cap are open, or the listener stops.
  asio::awaitable<void> wait_for_room() {
    auto initiate = [this](base::Resume<> resume) {
      {
        std::lock_guard lock(mutex_);
        if (!stopping_ && connections_.size() >= limits_.connections) {
          room_ = std::move(resume);
          return;
        }
      }
      resume();
    };
    co_await base::async_park<>(asio::use_awaitable, std::move(initiate));
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Listener> self) {
    while (true) {
      co_await self->wait_for_room();
      if (self->stopping()) break;
      tcp::socket socket(asio::make_strand(runtime::io_context(self->runtime_)));
      error_code ec;
      co_await self->acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!self->stopping()) base::log_warn(k_log, "The dock stopped accepting: " + ec.message());
        break;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard lock(self->mutex_);
        if (self->stopping_) break;
        self->connections_.push_back(connection);
      }
      asio::co_spawn(connection->socket.get_executor(), serve(self, connection), asio::detached);
    }
    {
      std::lock_guard lock(self->mutex_);
      self->accepting_ = false;
    }
    self->end_when_done();
  }

  // Closes the connection once the read time is over, from whatever thread the timer fires on.
  void start_read_time(base::Timer& timer, const std::shared_ptr<Connection>& connection) {
    timer.start(limits_.read_time, [connection](bool fired) {
      if (fired) post_close(connection);
    });
  }

  static asio::awaitable<void> serve(std::shared_ptr<Listener> self,
                                     std::shared_ptr<Connection> connection) {
    const auto timer = self->timers_.make();
    boost::beast::flat_buffer buffer;
    while (true) {
      connection->reading = true;
      // Checked after `reading` is set, so a stop either sees it or is seen here.
      if (self->stopping()) break;
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(self->limits_.head));
      parser.body_limit(self->limits_.body);
      // The whole request must arrive in the read time, so a slow sender gains nothing.
      self->start_read_time(*timer, connection);
      error_code ec;
      co_await http::async_read(connection->socket, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      timer->cancel();
      connection->reading = false;
      if (ec == http::error::header_limit || ec == http::error::body_limit) {
        co_await self->refuse_too_large(*timer, connection);
        break;
      }
      if (ec) break;
      http::request<http::string_body> message = parser.release();
      const unsigned version = message.version();
      const bool keep_alive = message.keep_alive();
      const bool head = message.method() == http::verb::head;
      DockRequest request = dock_request_of(message);
      base::log_debug(k_log, request.method + " " + logged_dock_path(request.target));
      std::exception_ptr failed;
      DockReply reply;
      try {
        reply = co_await self->handler_(std::move(request));
      } catch (...) {
        failed = std::current_exception();
      }
      if (failed) {
        base::log_error(k_log, "A dock request failed; its connection is closed.");
        break;
      }
      ec = co_await write_reply(connection->socket, reply, version, keep_alive && !self->stopping(),
                                head);
      if (ec || !keep_alive || self->stopping()) break;
    }
    connection->close();
    self->remove(connection);
  }

  // The 413 reply, then whatever the sender still sends is read and dropped until it stops or
  // the read time is over, so the reply isn't lost to a reset.
  asio::awaitable<void> refuse_too_large(base::Timer& timer,
                                         const std::shared_ptr<Connection>& connection) {
    base::log_info(k_log, "A dock request was too large and was refused.");
    const DockReply reply = dock_headers(413, k_dock_text, "The request is too large.");
    error_code ec = co_await write_reply(connection->socket, reply, 11, false);
    if (ec) co_return;
    connection->socket.shutdown(tcp::socket::shutdown_send, ec);
    start_read_time(timer, connection);
    std::array<char, 4096> sink{};
    while (!ec) {
      co_await connection->socket.async_read_some(asio::buffer(sink),
                                                  asio::redirect_error(asio::use_awaitable, ec));
    }
    timer.cancel();
  }

  void remove(const std::shared_ptr<Connection>& connection) {
    base::Resume<> room;
    {
      std::lock_guard lock(mutex_);
      std::erase(connections_, connection);
      room = std::exchange(room_, nullptr);
    }
    if (room) room();
    end_when_done();
  }

  void end_when_done() {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      if (accepting_ || !connections_.empty() || ended_) return;
      ended_ = true;
      call = std::move(ended_call_);
    }
    if (call) call();
  }

  runtime::Runtime& runtime_;
  base::Timers& timers_;
  tcp::acceptor acceptor_;  // on its own strand
  const std::uint16_t port_;
  const DockHandler handler_;
  const DockLimits limits_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
  base::Resume<> room_;  // the accept loop, waiting for room
  std::function<void()> ended_call_;
  bool accepting_ = false;
  bool stopping_ = false;
  bool ended_ = false;
};

}  // namespace

base::Result<std::shared_ptr<DockListener>> bind_dock_listener(runtime::Runtime& runtime,
                                                               base::Timers& timers,
                                                               std::uint16_t port,
                                                               DockHandler handler,
                                                               DockLimits limits) {
  // Loopback only: nothing off this PC may reach the dock.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  tcp::acceptor acceptor(asio::make_strand(runtime::io_context(runtime)));
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Lets a new listener take the port while the old one's closed connections linger.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::fail(ec.message());
  return std::shared_ptr<DockListener>(
      std::make_shared<Listener>(runtime, timers, std::move(acceptor), std::move(handler), limits));
}

}  // namespace montaro::dock
