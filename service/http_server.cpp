// The HTTP side of the service: Beast on one Asio thread, one coroutine per connection, in plain
// HTTP or, given a certificate, HTTPS on every connection.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <type_traits>
#include <variant>

#include <openssl/ssl.h>

#include "base/percent.hpp"
#include "base/spawn_blocking.hpp"
#include "base/try.hpp"
#include "service/body_budget.hpp"
#include "service/crypto.hpp"
#include "service/detail/api.hpp"
#include "service/detail/body.hpp"
#include "service/detail/feed_endpoint.hpp"
#include "service/detail/path.hpp"
#include "service/relay.hpp"
#include "service/request_fault.hpp"
#include "service/request_hold.hpp"
#include "service/service.hpp"

namespace montaro::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::uint32_t k_max_header = 16 * 1024;
// Large bodies being read or answered at once: four of the largest.
constexpr std::uint64_t k_bodies_at_once = 4 * detail::k_largest_body;
// A request's head and body must both arrive within this.
constexpr auto k_idle_timeout = std::chrono::seconds(30);
constexpr auto k_handshake_timeout = std::chrono::seconds(10);
// After an answer given with the body unread, what still comes is read and dropped for this long,
// so that the client reads the answer rather than a reset.
constexpr auto k_discard_time = std::chrono::seconds(5);

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> bearer_token(const http::request<http::string_body>& request) {
  auto found = request.find(http::field::authorization);
  if (found == request.end()) return std::nullopt;
  std::string_view value(found->value().data(), found->value().size());
  if (!iequals_prefix(value, "Bearer ")) return std::nullopt;
  return std::string(value.substr(7));
}

bool is_json(const http::request<http::string_body>& request) {
  auto found = request.find(http::field::content_type);
  if (found == request.end()) return false;
  std::string_view value(found->value().data(), found->value().size());
  return iequals_prefix(value, "application/json") &&
         (value.size() == 16 || value[16] == ';' || value[16] == ' ');
}

detail::Reply bad_request(std::string message) {
  return detail::failure_reply({400, "bad_request", std::move(message)});
}

bool closed(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == beast::error::timeout ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset;
}

bool expects_continue(const http::request<http::string_body>& request) {
  auto found = request.find(http::field::expect);
  return found != request.end() && beast::iequals(found->value(), "100-continue");
}

// The request's method, path segments, token and query, its body left empty; none when the path
// is not valid.
std::optional<detail::Request> decode_head(const http::request<http::string_body>& request) {
  std::string_view target(request.target().data(), request.target().size());
  auto segments = detail::path_segments(target);
  if (!segments) return std::nullopt;
  const auto question = target.find('?');
  std::string query(question == std::string_view::npos ? "" : target.substr(question + 1));
  return detail::Request{std::string(request.method_string()), std::move(*segments),
                         bearer_token(request), "", std::move(query)};
}

// Shuts the sending side and reads and drops what the client still sends, for a while.
template <class Stream>
asio::awaitable<void> close_unread(Stream& stream) {
  auto& lowest = beast::get_lowest_layer(stream);
  beast::error_code ec;
  lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
  lowest.expires_after(k_discard_time);
  std::array<char, 16 * 1024> dropped;
  std::uint64_t total = 0;
  while (!ec && total <= detail::k_largest_body) {
    total += co_await lowest.async_read_some(asio::buffer(dropped),
                                             asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The server side of HTTPS, TLS 1.2 or newer, with the certificate chain and key of two PEM files.
base::Result<std::unique_ptr<asio::ssl::context>> load_tls(const std::filesystem::path& cert,
                                                           const std::filesystem::path& key) {
  if (cert.empty() || key.empty())
    return base::fail("a TLS certificate needs its key, and a key its certificate");
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::single_dh_use);
  beast::error_code ec;
  context->use_certificate_chain_file(cert.string(), ec);
  if (ec)
    return base::fail(
        base::Error("can't read the TLS certificate " + cert.string()).caused_by(ec.message()));
  context->use_private_key_file(key.string(), asio::ssl::context::pem, ec);
  if (ec)
    return base::fail(
        base::Error("can't read the TLS key " + key.string()).caused_by(ec.message()));
  if (SSL_CTX_check_private_key(context->native_handle()) != 1)
    return base::fail("the TLS key " + key.string() + " does not belong to the certificate " +
                      cert.string());
  return context;
}

}  // namespace

struct Service::Impl {
  // Declared in build order: the store outlives the io context, whose connections use it, and the
  // io context outlives the acceptor and the signal set.
  ServiceOptions options;
  RequestLog request_log;
  Store store;
  detail::Outbox outbox;
  ChangeFeed feed{random_token().substr(0, 16)};
  detail::Context context;
  std::unique_ptr<asio::ssl::context> tls;  // set for HTTPS; outlives the connections using it
  asio::io_context io{1};
  // Reads large bodies as JSON; goes before the io context it hands them back to.
  asio::thread_pool blocking{2};
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io};
  Relay relay{io, [this](std::string_view token) -> std::optional<std::int64_t> {
                try {
                  if (auto owner = store.session(sha256_hex(token))) return owner->device.value;
                } catch (const std::exception&) {
                }
                return std::nullopt;
              }};
  std::uint16_t port = 0;  // read once the listener is bound; `port()` is called from other threads
  std::optional<RequestHold> hold;
  std::vector<RequestFault> faults;
  BodyBudget bodies{k_bodies_at_once};

  Impl(ServiceOptions opts, Store opened)
      : options(std::move(opts)),
        request_log(options.record_requests, options.data_dir / k_request_file),
        store(std::move(opened)),
        outbox(options.data_dir / k_outbox_file, options.console),
        context{store,
                outbox,
                options.now,
                feed,
                options.require_totp,
                options.code_lifetime_secs,
                options.relay_urls,
                options.key_endpoints,
                options.review_listing,
                options.device_doc_rule} {
    if (options.hold_path) hold.emplace(*options.hold_path);
  }

  // The test switch's own two requests; none without it.
  std::optional<detail::Reply> answer_hold(const http::request<http::string_body>& request,
                                           std::string_view target) {
    if (!hold) return std::nullopt;
    if (request.method() == http::verb::get && target == "/test/held") {
      return detail::Reply{200, "{\"held\":" + std::to_string(hold->held()) + "}"};
    }
    if (request.method() == http::verb::post && target == "/test/release") {
      return detail::Reply{200, "{\"released\":" + std::to_string(hold->release()) + "}"};
    }
    constexpr std::string_view k_hold = "/test/hold?path=";
    if (request.method() == http::verb::post && target.starts_with(k_hold)) {
      auto path = base::percent_decode(target.substr(k_hold.size()));
      if (!path) return detail::Reply{400, "{\"held\":0}"};
      hold->hold_path(std::move(*path));
      return detail::Reply{200, "{\"held\":" + std::to_string(hold->held()) + "}"};
    }
    return std::nullopt;
  }

  void record(const http::request<http::string_body>& request, std::string body) {
    request_log.add({std::string(request.method_string()),
                     std::string(request.target().data(), request.target().size()), std::move(body),
                     bearer_token(request).has_value()});
  }

  // From the head alone: the answer for a request whose body this service won't take, or the
  // body's bytes taken from the budget, the parser's cap set to what the endpoint takes.
  std::variant<detail::Reply, BodyBudget::Share> admit(
      http::request_parser<http::string_body>& parser) {
    const auto& head = parser.get();
    std::optional<std::uint64_t> announced;
    if (!parser.chunked()) announced = parser.content_length().value_or(0);
    auto decoded = decode_head(head);
    std::optional<detail::ApiFailure> refusal;
    std::uint64_t cap = detail::k_small_body;
    if (!decoded) {
      refusal = detail::ApiFailure{400, "bad_request", "The request's path is not valid."};
    } else {
      auto admission = detail::admit_body(context, *decoded, announced);
      refusal = std::move(admission.refusal);
      cap = admission.max_bytes;
    }
    std::optional<BodyBudget::Share> share;
    if (!refusal) {
      // Small bodies are left out, so that large ones in flight can't keep out a sign-in.
      const std::uint64_t bytes = announced.value_or(cap);
      share = bodies.take(bytes > detail::k_small_body ? bytes : 0);
      if (!share) {
        refusal = detail::ApiFailure{503, "busy", "The service is busy. Please try again."};
      }
    }
    if (refusal) {
      record(head, "");
      return detail::failure_reply(*refusal);
    }
    parser.body_limit(cap);
    return std::move(*share);
  }

  asio::awaitable<detail::Reply> answer(http::request<http::string_body>& request) {
    std::string_view target(request.target().data(), request.target().size());
    if (auto answered = answer_hold(request, target)) co_return std::move(*answered);
    if (hold && hold->holds(target)) co_await hold->wait();
    record(request, request.body());
    auto decoded = decode_head(request);
    if (!decoded) co_return bad_request("The request's path is not valid.");
    for (const RequestFault& fault : faults) {
      if (fault.matches(*decoded)) co_return detail::Reply{fault.status, "", "text/plain"};
    }
    // A body is only taken as JSON; this also keeps web pages from posting forms here.
    if (!request.body().empty() && !is_json(request)) {
      co_return detail::failure_reply(
          {415, "bad_request", "The request body must be sent as application/json."});
    }
    decoded->body = std::move(request.body());
    // Reading a large body as JSON takes a while: that is done on the blocking pool, so that the
    // other connections go on meanwhile.
    if (decoded->body.size() > detail::k_small_body) {
      const std::string& text = decoded->body;
      auto read = [&text] { return detail::parse_body(text); };
      decoded->read_ahead = std::make_shared<const detail::Checked<nlohmann::json>>(
          co_await base::spawn_blocking(blocking, std::move(read)));
    }
    // The feed's long poll waits without holding up the other connections.
    if (detail::is_changes_request(*decoded)) {
      co_return co_await detail::answer_changes(context, *decoded, options.feed_hold);
    }
    co_return detail::handle_request(context, *decoded);
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    if (!tls) co_return co_await serve_http(beast::tcp_stream(std::move(socket)));
    RelayStream::Tls stream(std::move(socket), *tls);
    beast::get_lowest_layer(stream).expires_after(k_handshake_timeout);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve_http(std::move(stream));
  }

  template <class Stream>
  asio::awaitable<void> serve_http(Stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // No endpoint takes more; each one's own cap is set once the head is read.
      parser.body_limit(detail::k_largest_body);
      parser.header_limit(k_max_header);
      beast::get_lowest_layer(stream).expires_after(k_idle_timeout);
      beast::error_code ec;
      co_await http::async_read_header(stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (closed(ec)) break;
      const bool head_read = !ec;
      detail::Reply reply;
      bool keep_alive = false;
      // Held until the answer is written, with the body it counts.
      std::optional<BodyBudget::Share> share;
      if (head_read) {
        auto admitted = admit(parser);
        if (auto* refused = std::get_if<detail::Reply>(&admitted)) {
          reply = std::move(*refused);
        } else {
          share.emplace(std::move(std::get<BodyBudget::Share>(admitted)));
        }
      }
      if (share && !parser.is_done() && expects_continue(parser.get())) {
        http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
        co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (share && !parser.is_done()) {
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (closed(ec)) break;
      }
      if (ec == http::error::body_limit) {
        reply = detail::failure_reply({413, "too_large", "The request is too large."});
      } else if (ec) {
        reply = bad_request("The request is not valid HTTP.");
      } else if (!share) {
        keep_alive = parser.get().keep_alive();  // refused from its head; the reply is set
      } else if (Relay::wants(parser.get())) {
        // The relay keeps its links open as long as they live.
        auto take = [&] {
          if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            return RelayStream(stream.release_socket());
          } else {
            beast::get_lowest_layer(stream).expires_never();
            return RelayStream(std::move(stream));
          }
        };
        RelayStream taken = take();
        share.reset();
        co_await relay.serve(std::move(taken), std::move(buffer), parser.release());
        co_return;
      } else {
        reply = co_await answer(parser.get());
        keep_alive = parser.get().keep_alive();
      }
      // A body left unread ends the connection.
      keep_alive = keep_alive && parser.is_done();
      http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                 head_read ? parser.get().version() : 11};
      response.set(http::field::content_type, reply.content_type);
      response.set(http::field::cache_control, "no-store");
      response.keep_alive(keep_alive);
      response.body() = std::move(reply.body);
      response.prepare_payload();
      beast::get_lowest_layer(stream).expires_after(k_idle_timeout);
      co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec && !parser.is_done()) {
        share.reset();
        co_return co_await close_unread(stream);
      }
      if (ec || !keep_alive) break;
    }
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: pause rather than spin, then go on accepting.
        asio::steady_timer pause(io, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

base::Result<std::unique_ptr<Service>> Service::open(ServiceOptions options) {
  std::error_code made;
  std::filesystem::create_directories(options.data_dir, made);
  if (made) {
    return base::fail(base::Error("can't make the data folder " + options.data_dir.string())
                          .caused_by(made.message()));
  }
  MONTARO_TRY(auto store, Store::open(options.data_dir / "service.db"));
  std::unique_ptr<asio::ssl::context> tls;
  if (!options.tls_cert.empty() || !options.tls_key.empty()) {
    MONTARO_TRY(auto loaded, load_tls(options.tls_cert, options.tls_key));
    tls = std::move(loaded);
  }
  std::vector<RequestFault> faults;
  for (const std::string& text : options.fail_requests) {
    auto fault = RequestFault::parse(text);
    if (!fault) {
      return base::fail("a failing request is \"METHOD PATH STATUS\", not \"" + text + "\"");
    }
    faults.push_back(std::move(*fault));
  }
  auto impl = std::make_unique<Impl>(std::move(options), std::move(store));
  impl->tls = std::move(tls);
  impl->faults = std::move(faults);

  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return base::fail(
        base::Error("can't listen on 127.0.0.1 port " + std::to_string(impl->options.port))
            .caused_by(ec.message()));
  }
  impl->port = impl->acceptor.local_endpoint().port();
  if (impl->options.stop_on_signals) {
    impl->signals.add(SIGINT);
    impl->signals.add(SIGTERM);
    impl->signals.async_wait([raw = impl.get()](const beast::error_code& error, int) {
      if (!error) raw->io.stop();
    });
  }
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Service::~Service() = default;

std::uint16_t Service::port() const { return impl_->port; }

void Service::run() { impl_->io.run(); }

void Service::stop() { impl_->io.stop(); }

const RequestLog& Service::request_log() const { return impl_->request_log; }

}  // namespace montaro::service
