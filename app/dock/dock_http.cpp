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
#include <optional>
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
  // Under the listener's lock: since when (in the listener's count) it has waited for a request's
  // head, none once the head came; and whether it was closed to make way for another.
  std::optional<std::uint64_t> idle_since;
  bool evicted = false;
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

  // Open connections that count against the cap: those closed to make way are on their way out.
  std::size_t counted() const { return connections_.size() - evicted_; }

  // Marks the connection closed to make way and closes it; under the lock.
  void evict(const std::shared_ptr<Connection>& connection) {
    connection->evicted = true;
    ++evicted_;
    post_close(connection);
  }

  // Until fewer than the cap are open, the idle connection longest without a head closed to make
  // way if need be, or the listener stops. A connection whose request has come is never closed.
  asio::awaitable<void> make_room() {
    auto initiate = [this](base::Resume<> resume) {
      {
        std::lock_guard lock(mutex_);
        if (!stopping_ && counted() >= limits_.connections) {
          std::shared_ptr<Connection> oldest;
          for (const auto& connection : connections_) {
            if (connection->evicted || !connection->idle_since) continue;
            if (!oldest || *connection->idle_since < *oldest->idle_since) oldest = connection;
          }
          if (!oldest) {
            room_ = std::move(resume);
            return;
          }
          evict(oldest);
        }
      }
      resume();
    };
    co_await base::async_park<>(asio::use_awaitable, std::move(initiate));
  }

  // Wakes the accept loop waiting for room, if it is.
  void wake_for_room() {
    base::Resume<> room;
    {
      std::lock_guard lock(mutex_);
      room = std::exchange(room_, nullptr);
    }
    if (room) room();
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Listener> self) {
    while (true) {
      tcp::socket socket(asio::make_strand(runtime::io_context(self->runtime_)));
      error_code ec;
      co_await self->acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!self->stopping()) base::log_warn(k_log, "The dock stopped accepting: " + ec.message());
        break;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      // Taken from the system's queue first, so an idle connection makes way only for one that is
      // there; until it has room it waits here, holding one descriptor beyond the cap.
      while (true) {
        co_await self->make_room();
        std::lock_guard lock(self->mutex_);
        if (self->stopping_ || self->counted() < self->limits_.connections) break;
      }
      {
        std::lock_guard lock(self->mutex_);
        if (self->stopping_) {
          connection->close();
          break;
        }
        // Idle from here, so the order of who waited longest is the order of arrival.
        connection->idle_since = ++self->idle_count_;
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

  // Closes the connection once `time` is over, from whatever thread the timer fires on.
  static void close_after(base::Timer& timer, std::chrono::milliseconds time,
                          const std::shared_ptr<Connection>& connection) {
    timer.start(time, [connection](bool fired) {
      if (fired) post_close(connection);
    });
  }

  // The connection starts waiting for a request's head; closes it, if it still waits then, once
  // the head time is over.
  void start_idle(base::Timer& timer, const std::shared_ptr<Connection>& connection) {
    {
      std::lock_guard lock(mutex_);
      if (!connection->idle_since) connection->idle_since = ++idle_count_;
    }
    std::weak_ptr<Listener> weak = weak_from_this();
    timer.start(limits_.head_time, [weak, connection](bool fired) {
      if (!fired) return;
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->mutex_);
        if (connection->idle_since && !connection->evicted) self->evict(connection);
      }
    });
    // An accept loop waiting for room may take this one's place.
    wake_for_room();
  }

  // The head came (or the read ended): no longer idle. False when it was closed to make way
  // first, so its request is not answered.
  bool end_idle(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    connection->idle_since.reset();
    return !connection->evicted;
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
      // The head must arrive in the head time and the whole request in the read time, both from
      // the start, so a slow sender gains nothing.
      const auto started = self->timers_.now();
      self->start_idle(*timer, connection);
      error_code ec;
      co_await http::async_read_header(connection->socket, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (!self->end_idle(connection)) break;
      if (!ec && !parser.is_done()) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(self->timers_.now() - started);
        close_after(*timer, std::max(self->limits_.read_time - spent, std::chrono::milliseconds(0)),
                    connection);
        co_await http::async_read(connection->socket, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
      }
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
    close_after(timer, limits_.read_time, connection);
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
      if (std::erase(connections_, connection) != 0 && connection->evicted) --evicted_;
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
  std::size_t evicted_ = 0;       // of those, closed to make way but not gone yet
  std::uint64_t idle_count_ = 0;  // orders the connections by when they began to wait
  base::Resume<> room_;           // the accept loop, waiting for room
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
