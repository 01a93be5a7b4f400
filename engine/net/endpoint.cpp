// The endpoint: a TLS listener on TCP, dialing direct addresses and then the relay, and the
// link to the relay that lets dialers reach this node through it.

#include <ifaddrs.h>
#include <netinet/in.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/net/detail/link.hpp"
#include "engine/net/detail/mux.hpp"
#include "engine/net/detail/provider.hpp"
#include "engine/net/detail/relay_client.hpp"
#include "engine/net/detail/requester.hpp"
#include "engine/net/detail/tls.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr detail::Timeout connect_timeout{5000};
constexpr detail::Timeout handshake_timeout{10000};
// How long the serving side may take to judge a new connection.
constexpr detail::Timeout accept_timeout{30000};
constexpr auto relay_retry = std::chrono::seconds(1);

// Threads that end by themselves; joined when finished or at shutdown.
class ThreadSet {
 public:
  ~ThreadSet() { join_all(); }
  void spawn(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](Entry& e) {
      if (!*e.done) return false;
      e.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([work = std::move(work), done] {
                          work();
                          *done = true;
                        }),
                        done});
  }
  void join_all() {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (auto& e : all) e.thread.join();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
};

bool is_public(const SocketAddress& a) {
  if (!a.v6) {
    const auto* b = a.ip.data();
    if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // carrier-grade NAT
    return true;
  }
  static const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (a.ip == loopback || a.ip == std::array<std::uint8_t, 16>{}) return false;
  if ((a.ip[0] & 0xFE) == 0xFC) return false;                    // unique local
  if (a.ip[0] == 0xFE && (a.ip[1] & 0xC0) == 0x80) return false;  // link local
  return true;
}

// The addresses of this PC's interfaces, for a listener bound to every one.
std::vector<SocketAddress> interface_addresses(std::uint16_t port, bool v6) {
  std::vector<SocketAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    SocketAddress a;
    a.port = port;
    if (i->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, i->ifa_addr, sizeof in);
      std::memcpy(a.ip.data(), &in.sin_addr, 4);
    } else if (i->ifa_addr->sa_family == AF_INET6 && v6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, i->ifa_addr, sizeof in6);
      std::memcpy(a.ip.data(), &in6.sin6_addr, 16);
      a.v6 = true;
    } else {
      continue;
    }
    out.push_back(a);
  }
  ::freeifaddrs(list);
  return out;
}

std::string id_hex(const EndpointId& id) { return hex_lower(id); }

class PeerEndpoint : public Endpoint {
 public:
  explicit PeerEndpoint(EndpointOptions options)
      : options_(std::move(options)), strand_(asio::make_strand(*io_)), acceptor_(strand_) {
    provider_.store = options_.store;
    provider_.events = options_.events;
  }

  ~PeerEndpoint() override { shutdown(); }

  base::Status start() {
    auto dialer = detail::make_tls_context(options_.key, detail::TlsSide::dialer);
    if (!dialer) return base::fail(std::move(dialer).error());
    auto listener = detail::make_tls_context(options_.key, detail::TlsSide::listener);
    if (!listener) return base::fail(std::move(listener).error());
    dialer_tls_ = std::move(*dialer);
    listener_tls_ = std::move(*listener);
    if (options_.listen) {
      error_code ec;
      tcp::endpoint at = detail::to_asio(*options_.listen);
      acceptor_.open(at.protocol(), ec);
      if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor_.bind(at, ec);
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (ec) return base::fail(base::Error("can't listen on " + options_.listen->to_string()).caused_by(ec.message()));
      bound_ = detail::from_asio(acceptor_.local_endpoint());
      asio::post(strand_, [this] { accept_next(); });
    }
    io_thread_ = std::thread([this] { io_->run(); });
    if (options_.relay_url) {
      auto relay = detail::parse_relay_url(*options_.relay_url);
      if (!relay) return base::fail(std::move(relay).error());
      relay_ = *relay;
      relay_thread_ = std::thread([this] { keep_relay_link(); });
    }
    return {};
  }

  EndpointId id() const override { return options_.key.public_key(); }

  EndpointAddress address() const override {
    EndpointAddress out;
    out.id = id();
    out.relay_url = options_.relay_url;
    if (bound_) {
      bool unspecified = bound_->ip == std::array<std::uint8_t, 16>{};
      if (unspecified) out.direct = interface_addresses(bound_->port, bound_->v6);
      else out.direct.push_back(*bound_);
    }
    return out;
  }

  bool reachable_from_outside() const override {
    if (relay_linked_) return true;
    for (const auto& a : address().direct)
      if (is_public(a)) return true;
    return false;
  }

  base::Result<std::shared_ptr<Connection>> connect(const EndpointAddress& peer, std::string_view alpn) override {
    if (stopping_) return base::fail("the endpoint is shut down");
    std::vector<std::string> tried;
    for (const SocketAddress& address : peer.direct) {
      auto socket = std::make_unique<tcp::socket>(strand_);
      auto linked = detail::tcp_connect(strand_, *socket, detail::to_asio(address), connect_timeout);
      if (!linked) {
        tried.push_back(linked.error().full_text());
        continue;
      }
      auto connection = finish_dial(std::move(socket), peer.id, alpn, Route::direct);
      if (connection || connection.error().is(base::ErrorKind::not_allowed)) return connection;
      tried.push_back(connection.error().full_text());
    }
    if (peer.relay_url) {
      auto connection = dial_relay(*peer.relay_url, peer.id, alpn);
      if (connection || connection.error().is(base::ErrorKind::not_allowed)) return connection;
      tried.push_back(connection.error().full_text());
    }
    if (tried.empty()) tried.push_back("no address or relay to try");
    std::string causes = tried.front();
    for (std::size_t i = 1; i < tried.size(); ++i) causes += "; " + tried[i];
    return base::fail(base::Error("can't reach the peer", base::ErrorKind::unreachable).caused_by(std::move(causes)));
  }

  void shutdown() override {
    if (stopping_.exchange(true)) return;
    {
      std::promise<void> closed;
      asio::post(strand_, [this, &closed] {
        error_code ignored;
        acceptor_.close(ignored);
        if (relay_control_) relay_control_->close(ignored);
        closed.set_value();
      });
      if (io_thread_.joinable()) closed.get_future().wait();
    }
    relay_wake_.notify_all();
    if (relay_thread_.joinable()) relay_thread_.join();
    std::vector<std::shared_ptr<detail::Mux>> muxes;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : muxes_)
        if (auto mux = weak.lock()) muxes.push_back(mux);
      muxes_.clear();
    }
    for (auto& mux : muxes) mux->abort(base::Error("the endpoint shut down"));
    {
      // Every link shares the strand: once this runs, every abort above has.
      std::promise<void> aborted;
      asio::post(strand_, [&aborted] { aborted.set_value(); });
      if (io_thread_.joinable()) aborted.get_future().wait();
    }
    served_.join_all();
    io_->stop();
    if (io_thread_.joinable()) io_thread_.join();
  }

 private:
  void track(const std::shared_ptr<detail::Mux>& mux) {
    std::lock_guard lock(mutex_);
    std::erase_if(muxes_, [](auto& weak) { return weak.expired(); });
    muxes_.push_back(mux);
  }

  base::Result<std::shared_ptr<Connection>> finish_dial(std::unique_ptr<tcp::socket> socket, const EndpointId& expected,
                                                        std::string_view alpn, Route route) {
    auto tls = std::make_unique<detail::TlsStream>(std::move(*socket), *dialer_tls_);
    if (auto s = detail::offer_alpn(tls->native_handle(), alpn); !s) return base::fail(std::move(s).error());
    if (auto s = detail::tls_handshake(strand_, *tls, asio::ssl::stream_base::client, handshake_timeout); !s)
      return base::fail(std::move(s).error());
    if (detail::agreed_alpn(tls->native_handle()) != alpn) return base::fail("the peer does not speak " + std::string(alpn));
    auto proven = detail::peer_endpoint_id(tls->native_handle());
    if (!proven || *proven != expected) {
      error_code ignored;
      tls->lowest_layer().close(ignored);
      return base::fail(fmt::format("the peer proved another id ({}) than {}", proven ? id_hex(*proven) : "none",
                                    id_hex(expected)));
    }
    auto mux = std::make_shared<detail::Mux>(io_, strand_, std::move(tls));
    track(mux);
    auto connection = std::make_shared<detail::PeerConnection>(mux, expected, route);
    if (auto s = connection->start(accept_timeout); !s) return base::fail(std::move(s).error());
    return std::shared_ptr<Connection>(std::move(connection));
  }

  base::Result<std::shared_ptr<Connection>> dial_relay(const std::string& url, const EndpointId& expected,
                                                       std::string_view alpn) {
    auto relay = detail::parse_relay_url(url);
    if (!relay) return base::fail(std::move(relay).error());
    auto socket = std::make_unique<tcp::socket>(strand_);
    if (auto s = detail::relay_upgrade(strand_, *socket, *relay, options_.relay_token, "dial " + id_hex(expected),
                                       handshake_timeout);
        !s)
      return base::fail(std::move(s).error());
    return finish_dial(std::move(socket), expected, alpn, Route::relay);
  }

  void accept_next() {
    acceptor_.async_accept(asio::bind_executor(strand_, [this](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        auto taken = std::make_shared<tcp::socket>(std::move(socket));
        served_.spawn([this, taken] { serve(std::move(*taken)); });
      }
      accept_next();
    }));
  }

  // A connection a peer opened, directly or through the relay: only a peer that proves an id
  // with its certificate gets further than the handshake.
  void serve(tcp::socket socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto tls = std::make_unique<detail::TlsStream>(std::move(socket), *listener_tls_);
    if (!detail::tls_handshake(strand_, *tls, asio::ssl::stream_base::server, handshake_timeout)) return;
    auto proven = detail::peer_endpoint_id(tls->native_handle());
    if (!proven || detail::agreed_alpn(tls->native_handle()) != blobs_alpn) return;
    auto mux = std::make_shared<detail::Mux>(io_, strand_, std::move(tls));
    track(mux);
    if (stopping_) return mux->abort(base::Error("the endpoint shut down"));
    detail::serve_connection(provider_, mux, *proven);
  }

  // Keeps this node registered with the relay; each dialer the relay announces gets a link of
  // its own, served like a direct connection.
  void keep_relay_link() {
    while (!stopping_) {
      auto control = std::make_shared<tcp::socket>(strand_);
      auto linked = detail::relay_upgrade(strand_, *control, *relay_, options_.relay_token, "listen " + id_hex(id()),
                                          handshake_timeout);
      if (linked) linked = prove_relay_registration(*control);
      if (linked) {
        {
          std::promise<void> set;
          asio::post(strand_, [&] {
            relay_control_ = control;
            if (stopping_) {
              error_code ignored;
              control->close(ignored);
            }
            set.set_value();
          });
          set.get_future().wait();
        }
        for (;;) {
          auto line = detail::read_line(strand_, *control);
          if (!line) break;
          // The relay says so once the node is registered.
          if (*line == "ready") relay_linked_ = true;
          if (line->starts_with("incoming ")) {
            std::string ticket = line->substr(9);
            served_.spawn([this, ticket] { take_relayed(ticket); });
          }
        }
        relay_linked_ = false;
      }
      std::unique_lock lock(mutex_);
      relay_wake_.wait_for(lock, relay_retry, [&] { return stopping_.load(); });
    }
  }

  // The relay registers a node only for the holder of its key: it sends a challenge, we sign it.
  base::Status prove_relay_registration(tcp::socket& control) {
    auto line = detail::read_line(strand_, control);
    if (!line) return base::fail(std::move(line).error());
    if (!line->starts_with("challenge ")) return base::fail("the relay sent no challenge");
    auto signature = detail::sign_with(options_.key, detail::relay_challenge_text(line->substr(10)));
    if (!signature) return base::fail(std::move(signature).error());
    return detail::write_text(strand_, control, "proof " + hex_lower(*signature) + "\n", handshake_timeout);
  }

  void take_relayed(const std::string& ticket) {
    tcp::socket socket(strand_);
    if (!detail::relay_upgrade(strand_, socket, *relay_, options_.relay_token, "accept " + ticket, handshake_timeout))
      return;
    serve(std::move(socket));
  }

  // Declared in build order: the io context outlives every socket and thread that uses it.
  EndpointOptions options_;
  // Shared with every connection, which may outlive the endpoint.
  std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>(1);
  detail::Strand strand_;
  tcp::acceptor acceptor_;
  std::unique_ptr<asio::ssl::context> dialer_tls_;
  std::unique_ptr<asio::ssl::context> listener_tls_;
  std::optional<SocketAddress> bound_;
  std::optional<detail::RelayTarget> relay_;
  detail::ProviderContext provider_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> relay_linked_{false};
  std::shared_ptr<tcp::socket> relay_control_;  // strand only
  std::mutex mutex_;
  std::condition_variable relay_wake_;
  std::vector<std::weak_ptr<detail::Mux>> muxes_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_->get_executor()};
  ThreadSet served_;
  std::thread relay_thread_;
  std::thread io_thread_;
};

}  // namespace

base::Result<std::unique_ptr<Endpoint>> bind_endpoint(EndpointOptions options) {
  auto endpoint = std::make_unique<PeerEndpoint>(std::move(options));
  if (auto s = endpoint->start(); !s) return base::fail(std::move(s).error());
  return std::unique_ptr<Endpoint>(std::move(endpoint));
}

}  // namespace montaro::engine::net
