#include "tests/support/http_fixture.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

namespace montaro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string text(beast::string_view view) { return std::string(view.data(), view.size()); }

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpFixture::Impl {
  // Declared in the order they are built; the thread is joined before the rest goes.
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  mutable std::mutex mutex;
  std::deque<ScriptedReply> queued;
  Handler handler = [](const RecordedRequest&) { return ScriptedReply::with(404, ""); };
  std::vector<RecordedRequest> recorded;
  int connections = 0;
  std::thread thread;

  ScriptedReply answer(const RecordedRequest& request) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(request);
      if (!queued.empty()) {
        ScriptedReply reply = std::move(queued.front());
        queued.pop_front();
        return reply;
      }
      current = handler;
    }
    return current(request);
  }

  // Reads until the buffer holds a whole request head and answers a copy of it; the parser
  // then reads the request from the same buffer.
  static asio::awaitable<std::string> read_head(tcp::socket& socket, beast::flat_buffer& buffer) {
    for (;;) {
      std::string seen = beast::buffers_to_string(buffer.data());
      if (auto end = seen.find("\r\n\r\n"); end != std::string::npos) {
        co_return seen.substr(0, end + 4);
      }
      std::size_t n = co_await socket.async_read_some(buffer.prepare(4096), asio::use_awaitable);
      buffer.commit(n);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket, int connection) {
    try {
      beast::flat_buffer buffer;
      for (;;) {
        std::string head = co_await read_head(socket, buffer);
        http::request<http::string_body> req;
        co_await http::async_read(socket, buffer, req, asio::use_awaitable);
        RecordedRequest request;
        request.head = std::move(head);
        request.method = text(req.method_string());
        request.target = text(req.target());
        for (const auto& f : req) request.headers.emplace_back(text(f.name_string()), text(f.value()));
        request.body = req.body();
        request.connection = connection;
        ScriptedReply reply = answer(request);
        if (reply.delay.count() > 0) {
          asio::steady_timer timer(socket.get_executor(), reply.delay);
          co_await timer.async_wait(asio::use_awaitable);
        }
        http::response<http::string_body> res;
        res.version(11);
        res.result(static_cast<unsigned>(reply.status));
        bool typed = false;
        for (const auto& [key, value] : reply.headers) {
          res.insert(key, value);
          typed = typed || same_name(key, "Content-Type");
        }
        if (!typed && !reply.body.empty()) res.set(http::field::content_type, "application/json");
        res.body() = std::move(reply.body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::use_awaitable);
        if (!res.keep_alive()) break;
      }
    } catch (const std::exception&) {
      // The client went away or the fixture is stopping.
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop() {
    try {
      for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        int id = 0;
        {
          std::lock_guard lock(mutex);
          id = ++connections;
        }
        asio::co_spawn(io, serve(std::move(socket), id), asio::detached);
      }
    } catch (const std::exception&) {
    }
  }
};

HttpFixture::HttpFixture() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpFixture::~HttpFixture() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t HttpFixture::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpFixture::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void HttpFixture::push(ScriptedReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued.push_back(std::move(reply));
}

void HttpFixture::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpFixture::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

int HttpFixture::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::uint16_t unused_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace montaro::test
