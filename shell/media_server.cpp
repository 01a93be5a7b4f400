/*
 * Serves media over HTTP on a loopback port that the system picks, with one thread running all
 * socket work. start() binds, derives the Host value and origin from the port, queues the first
 * accept and launches the thread. Each accepted socket becomes a MediaConnection, which reads a
 * request, checks its route and Host, lets MediaStreams send the reply, and reads again while the
 * connection stays reusable. State is shared by all of them, so stop() joins the thread before the
 * state can go.
 */
#include "shell/detail/media_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>

#include "base/thread_name.hpp"
#include "platform/platform.hpp"
#include "shell/detail/media_stream.hpp"
#include "shell/detail/page_request.hpp"

namespace montaro::shell::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto k_media_idle_timeout = std::chrono::seconds(120);
// Until a connection has asked for media under the secret: the page asks at once, and others
// must not hold the few places for long.
constexpr auto k_media_first_request_time = std::chrono::seconds(5);
// A page holds a few media connections; past this many a new one is turned away.
constexpr int k_max_media_connections = 64;

}  // namespace

struct MediaServer::State {
  explicit State(MediaLookup lookup) : streams(std::move(lookup)) {}

  // Declared in build order: the reads post to the context, the connections use both, and the
  // count outlives the connections the context's end destroys.
  std::atomic<int> connections{0};
  std::atomic<bool> stopped{false};
  asio::io_context io;
  MediaStreams streams;
  tcp::acceptor acceptor{io};
  std::string secret = platform::random_hex(16);  // 128 random bits
  // Written in start() before the io thread exists and only read after that, so it needs no lock.
  std::string host_header;
  std::string origin;
  std::thread thread;
};

namespace {

// Lives as long as a pending handler or the callback given to serve() holds its shared_ptr. The
// last release runs the destructor, which gives the place in the count back.
class MediaConnection final : public std::enable_shared_from_this<MediaConnection> {
 public:
  MediaConnection(tcp::socket socket, MediaServer::State& state)
      : stream_(std::move(socket)), state_(state) {
    ++state_.connections;
  }
  ~MediaConnection() { --state_.connections; }

  void read() {
    // A Beast parser takes one message, so each request needs a new one. buffer_ stays, as it may
    // already hold bytes of the next request.
    parser_.emplace();
    hold_to_limits(*parser_);
    stream_.expires_after(served_ ? k_media_idle_timeout : k_media_first_request_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       if (error) return self->close();
                       self->answer(self->parser_->release());
                     });
  }

 private:
  void answer(HttpRequest&& raw) {
    auto read = page_request(std::move(raw));
    auto* request = std::get_if<PageRequest>(&read);
    // Without a PageRequest there is no version or keep-alive choice to follow, so this answers as
    // HTTP/1.1 and closes.
    if (!request) return refuse(400, 11, false);
    auto route = route_request(request->method, request->target, state_.secret);
    if (route.route == Route::wrong_method) {
      return refuse(405, request->version, request->keep_alive);
    }
    if (route.route != Route::media || request->host != state_.host_header) {
      return refuse(404, request->version, request->keep_alive);
    }
    // Set before the id is looked up, so a request with an unknown id also earns the longer
    // timeout.
    served_ = true;
    auto media = media_request_of(std::move(*request), std::move(route.path));
    state_.streams.serve(stream_, std::move(media), [self = shared_from_this()](bool reusable) {
      if (reusable) return self->read();
      self->close();
    });
  }

  void refuse(int status, unsigned version, bool keep_alive) {
    // Kept in a member because async_write only borrows the bytes until its handler runs. The
    // deadline set in read() still applies to this write.
    head_ = bare_reply_head(status, version, keep_alive);
    asio::async_write(
        stream_, asio::buffer(head_),
        [self = shared_from_this(), keep_alive](beast::error_code error, std::size_t) {
          if (error || !keep_alive) return self->close();
          self->read();
        });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  MediaServer::State& state_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::string head_;
  bool served_ = false;
};

void accept_media(MediaServer::State& state) {
  state.acceptor.async_accept([&state](beast::error_code error, tcp::socket socket) {
    if (state.stopped || error == asio::error::operation_aborted) return;
    if (!error) {
      // Only this handler adds connections, so the count can't grow between check and use: with 63
      // open the next becomes the 64th, with 64 open it is closed without a reply.
      if (state.connections.load() < k_max_media_connections) {
        std::make_shared<MediaConnection>(std::move(socket), state)->read();
      } else {
        beast::error_code ignored;
        socket.close(ignored);
      }
    }
    accept_media(state);
  });
}

}  // namespace

MediaServer::MediaServer(MediaLookup lookup) : state_(std::make_shared<State>(std::move(lookup))) {}

MediaServer::~MediaServer() { stop(); }

base::Status MediaServer::start() {
  auto& state = *state_;
  beast::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  state.acceptor.open(endpoint.protocol(), error);
  if (!error) state.acceptor.bind(endpoint, error);
  if (!error) state.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return base::fail("cannot listen on 127.0.0.1 for media: " + error.message());
  auto port = std::to_string(state.acceptor.local_endpoint().port());
  state.host_header = "127.0.0.1:" + port;
  state.origin = "http://" + state.host_header;
  // Queued before the thread starts, because run() returns at once when the context has no work.
  accept_media(state);
  state.thread = std::thread([&state] {
    base::set_thread_name("media-io");
    state.io.run();
  });
  return {};
}

// Must not be called on the media thread, which can't join itself. If start() failed there is no
// thread, and the posted handler is never run.
void MediaServer::stop() {
  auto& state = *state_;
  if (state.stopped.exchange(true)) return;
  asio::post(state.io, [&state] {
    beast::error_code ignored;
    state.acceptor.close(ignored);
    state.io.stop();
  });
  if (state.thread.joinable()) state.thread.join();
  state.streams.stop();
}

std::string MediaServer::origin() const { return state_->origin; }

std::string MediaServer::media_base() const {
  return state_->origin + "/" + state_->secret + "/media/";
}

}  // namespace montaro::shell::detail
