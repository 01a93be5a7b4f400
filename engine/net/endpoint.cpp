// The endpoint: a TLS listener on TCP, dialing direct addresses and then the relay, and the
// link to the relay that lets dialers reach this node through it. Everything runs as coroutines
// on a small fixed set of threads: the accept loop and the relay link on the endpoint's strand,
// each connection (dialed, accepted or relayed) on a strand of its own from its first byte.

#include <ifaddrs.h>
#include <netinet/in.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "base/asio_timers.hpp"
#include "base/clock.hpp"
#include "base/ip_range.hpp"
#include "base/timer_wait.hpp"
#include "base/try.hpp"
#include "engine/blobs/detail/on_strand.hpp"
#include "engine/blobs/detail/runner.hpp"
#include "engine/net/detail/link.hpp"
#include "engine/net/detail/mux.hpp"
#include "engine/net/detail/provider.hpp"
#include "engine/net/detail/relay_client.hpp"
#include "engine/net/detail/requester.hpp"
#include "engine/net/detail/tls.hpp"
#include "engine/net/peer.hpp"
#include "engine/blobs/transfer_error.hpp"

namespace montaro::engine::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using engine::blobs::detail::expect_on;

namespace {

constexpr detail::Timeout connect_timeout{5000};
constexpr detail::Timeout handshake_timeout{10000};
// How long the serving side may take to judge a new connection.
constexpr detail::Timeout accept_timeout{30000};
// A relay link that keeps failing is tried again less and less often (a certificate that doesn't
// verify, say, won't heal by trying), up to the longest wait; once registered, from the start.
constexpr auto relay_retry = std::chrono::seconds(1);
constexpr auto relay_retry_longest = std::chrono::seconds(30);
// Connections in their handshake at once: a newcomer beyond it pushes out the oldest, so that
// a crowd of silent or slow peers never holds more than this many sockets, and never keeps out
// a peer that handshakes at once.
constexpr std::size_t max_handshakes = 64;
// Of those, from one remote address at once: a crowd from one host fills only its own share, and
// pushes out only its own oldest.
constexpr std::size_t max_handshakes_per_address = 16;
// The fewest handshakes a shortage of descriptors brings that bound down to.
constexpr std::size_t min_handshakes = 8;
// How long accepting rests when the process is out of descriptors or memory.
constexpr auto accept_pause = std::chrono::milliseconds(100);
using ConnectResult = base::Result<std::shared_ptr<Connection>>;

// The connections peers have open to this node, by peer and path. Shared with each served
// connection, which may end after the endpoint.
class PathBook : public std::enable_shared_from_this<PathBook> {
 public:
  // Counts the connection while the returned value lives.
  std::shared_ptr<void> open(const EndpointId& peer, blobs::Route route) {
    {
      std::lock_guard held(mutex_);
      open_.emplace(peer, route);
    }
    return std::shared_ptr<void>(nullptr, [book = weak_from_this(), peer, route](void*) {
      if (auto held_book = book.lock()) held_book->close(peer, route);
    });
  }
  std::vector<blobs::Route> paths(const EndpointId& peer) const {
    std::lock_guard held(mutex_);
    std::vector<blobs::Route> out;
    auto [from, to] = open_.equal_range(peer);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
  }

 private:
  void close(const EndpointId& peer, blobs::Route route) {
    std::lock_guard held(mutex_);
    auto [from, to] = open_.equal_range(peer);
    for (auto it = from; it != to; ++it) {
      if (it->second == route) {
        open_.erase(it);
        return;
      }
    }
  }
  mutable std::mutex mutex_;
  std::multimap<EndpointId, blobs::Route> open_;
};

// Errors that come back until something is freed: retrying at once would only spin.
bool out_of_resources(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

bool is_public(const blobs::SocketAddress& a) {
  const base::IpRange range =
      a.v6 ? base::ipv6_range(a.ip) : base::ipv4_range(std::span(a.ip).first<4>());
  return range == base::IpRange::global;
}

// The addresses of this PC's interfaces, for a listener bound to every one.
std::vector<blobs::SocketAddress> interface_addresses(std::uint16_t port, bool v6) {
  std::vector<blobs::SocketAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    blobs::SocketAddress a;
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

std::string id_hex(const EndpointId& id) { return base::hex_lower(id); }

base::Error shut_down_error() { return base::Error("the endpoint is shut down"); }

class PeerEndpoint : public Endpoint {
 public:
  PeerEndpoint(base::Executors executors, EndpointOptions options)
      : options_(std::move(options)),
        runner_(std::make_shared<engine::blobs::detail::Runner>(executors)),
        strand_(runner_->make_strand()),
        timers_(options_.timers ? options_.timers
                                : std::shared_ptr<base::Timers>(base::asio_timers(strand_))),
        acceptor_(strand_),
        relay_link_(tcp::socket(strand_)),
        relay_retry_timer_(timers_->make()),
        accept_pause_timer_(timers_->make()) {
    provider_.runner = runner_.get();
    provider_.store = options_.store;
    provider_.events = options_.events;
    // Past every connection id of an earlier run, so that a send's id ("{connection}-{request}")
    // never repeats one that the send history kept across a restart.
    provider_.next_connection_id = static_cast<std::uint64_t>(base::now_ms()) << 16;
  }

  ~PeerEndpoint() override { shutdown(); }

  // Nothing runs on the strand yet: the acceptor is set up from this thread.
  base::Status start() {
    MONTARO_TRY(auto dialer, detail::make_tls_context(options_.key, detail::TlsSide::dialer));
    MONTARO_TRY(auto listener, detail::make_tls_context(options_.key, detail::TlsSide::listener));
    dialer_tls_ = std::move(dialer);
    listener_tls_ = std::move(listener);
    if (options_.listen) {
      error_code ec;
      tcp::endpoint at = detail::to_asio(*options_.listen);
      acceptor_.open(at.protocol(), ec);
      if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec) acceptor_.bind(at, ec);
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (ec)
        return base::fail(
            base::Error("can't listen on " + options_.listen->to_string()).caused_by(ec.message()));
      bound_ = detail::from_asio(acceptor_.local_endpoint());
      runner_->spawn(strand_, accept_loop());
    }
    // Dialing through a peer's relay asks for it too.
    relay_token_ = options_.relay_token;
    if (options_.relay_url) {
      MONTARO_TRY_VOID(detail::parse_relay_url(*options_.relay_url));
      relay_urls_.push_back(*options_.relay_url);
      relay_urls_.insert(relay_urls_.end(), options_.fallback_relays.begin(), options_.fallback_relays.end());
      relay_in_use_ = relay_urls_.front();
      relays_wanted_ = relay_urls_;
      relay_link_running_ = true;
      runner_->spawn(strand_, keep_relay_link());
    }
    return {};
  }

  // The same relays with the same token change nothing: the link that stands stays. Others are
  // named in this node's address from now on, before the link has moved to them.
  base::Status use_relays(std::vector<std::string> urls, std::string token) override {
    if (!urls.empty()) MONTARO_TRY_VOID(detail::parse_relay_url(urls.front()));
    {
      std::lock_guard lock(mutex_);
      if (urls == relays_wanted_ && token == relay_token_) return {};
      relays_wanted_ = urls;
      relay_token_ = std::move(token);
      relay_in_use_ = urls.empty() ? std::nullopt : std::optional<std::string>(urls.front());
      relay_error_.reset();
    }
    if (!runner_->spawn(strand_, change_relays(std::move(urls)))) return base::fail(shut_down_error());
    return {};
  }

  std::optional<std::string> relay_in_use() const override {
    std::lock_guard lock(mutex_);
    return relay_in_use_;
  }

  EndpointId id() const override { return options_.key.public_key(); }

  blobs::EndpointAddress address() const override {
    blobs::EndpointAddress out;
    out.id = id();
    out.relay_url = relay_in_use();
    if (bound_) {
      bool unspecified = bound_->ip == std::array<std::uint8_t, 16>{};
      if (unspecified)
        out.direct = interface_addresses(bound_->port, bound_->v6);
      else
        out.direct.push_back(*bound_);
    }
    return out;
  }

  std::optional<base::Error> relay_error() const override {
    std::lock_guard lock(mutex_);
    return relay_error_;
  }

  std::vector<blobs::Route> open_paths(const EndpointId& peer) const override {
    return paths_->paths(peer);
  }

  bool reachable_from_outside() const override {
    if (relay_linked_) return true;
    for (const auto& a : address().direct)
      if (is_public(a)) return true;
    return false;
  }

  // Blocks once, at the edge: the dial runs as a coroutine on the new connection's strand.
  ConnectResult connect(const blobs::EndpointAddress& peer, std::string_view alpn) override {
    assert(!runner_->on_io_thread() && "connect blocks: not on the endpoint's threads");
    auto answer = std::make_shared<Reply<ConnectResult>>();
    auto strand = runner_->make_strand();
    if (!runner_->spawn(strand, dial(strand, peer, std::string(alpn), answer)))
      return base::fail(shut_down_error());
    auto result = answer->wait();
    if (!result) return base::fail(shut_down_error());
    return std::move(*result);
  }

  void shutdown() override {
    assert(!runner_->on_io_thread() && "shutdown waits for the endpoint's threads");
    if (shut_down_.exchange(true)) return;
    // Counted like every coroutine here, so the wait below outlasts it: the threads go on after
    // this endpoint is gone.
    runner_->spawn(strand_, close_listening());
    runner_->begin_stop();
    std::vector<std::shared_ptr<detail::Mux>> muxes;
    {
      std::lock_guard lock(mutex_);
      for (auto& weak : muxes_)
        if (auto mux = weak.lock()) muxes.push_back(mux);
      muxes_.clear();
    }
    for (auto& mux : muxes) mux->abort(base::Error("the endpoint shut down"));
    // Every coroutine ends once its link is closed; then the threads go.
    runner_->stop();
  }

 private:
  asio::awaitable<void> close_listening() {
    expect_on(strand_);
    error_code ignored;
    acceptor_.close(ignored);
    relay_link_.socket().close(ignored);
    relay_retry_timer_->cancel();
    accept_pause_timer_->cancel();
    co_return;
  }

  // A link on `strand` from its first byte, known to shutdown from now on.
  std::shared_ptr<detail::Mux> new_link(const detail::Strand& strand, tcp::socket socket,
                                        asio::ssl::context& tls) {
    auto mux =
        std::make_shared<detail::Mux>(runner_, strand, std::move(socket), tls, timers_.get());
    std::lock_guard lock(mutex_);
    if (runner_->stopping()) {
      mux->abort(base::Error("the endpoint shut down"));
      return mux;
    }
    std::erase_if(muxes_, [](auto& weak) { return weak.expired(); });
    muxes_.push_back(mux);
    return mux;
  }

  asio::awaitable<void> dial(detail::Strand strand, blobs::EndpointAddress peer, std::string alpn,
                             std::shared_ptr<Reply<ConnectResult>> answer) {
    ConnectResult result = co_await dial_any(strand, peer, alpn);
    answer->set(std::move(result));
  }

  // Direct addresses first, then the relay.
  asio::awaitable<ConnectResult> dial_any(const detail::Strand& strand, const blobs::EndpointAddress& peer,
                                          const std::string& alpn) {
    expect_on(strand);
    std::vector<std::string> tried;
    for (const blobs::SocketAddress& address : peer.direct) {
      auto mux = new_link(strand, tcp::socket(strand), *dialer_tls_);
      auto linked = co_await detail::tcp_connect(mux->socket(), detail::to_asio(address),
                                                 connect_timeout, timers_.get());
      if (mux->finished()) co_return base::fail(shut_down_error());
      if (!linked) {
        tried.push_back(linked.error().full_text());
        continue;
      }
      auto connection = co_await finish_dial(mux, peer.id, alpn, blobs::Route::direct);
      if (connection || connection.error().code() == blobs::TransferError::not_allowed)
        co_return connection;
      tried.push_back(connection.error().full_text());
    }
    if (peer.relay_url) {
      auto connection = co_await dial_relay(strand, *peer.relay_url, peer.id, alpn);
      if (connection || connection.error().code() == blobs::TransferError::not_allowed)
        co_return connection;
      tried.push_back(connection.error().full_text());
    }
    if (tried.empty()) tried.push_back("no address or relay to try");
    std::string causes = tried.front();
    for (std::size_t i = 1; i < tried.size(); ++i) causes += "; " + tried[i];
    co_return base::fail(base::Error("can't reach the peer", blobs::TransferError::unreachable)
                             .caused_by(std::move(causes)));
  }

  asio::awaitable<ConnectResult> finish_dial(std::shared_ptr<detail::Mux> mux,
                                             const EndpointId& expected, const std::string& alpn,
                                             blobs::Route route) {
    auto& tls = mux->tls();
    MONTARO_CO_TRY_VOID(detail::offer_alpn(tls.native_handle(), alpn));
    auto shaken = co_await detail::tls_handshake(tls, asio::ssl::stream_base::client,
                                                 handshake_timeout, timers_.get());
    if (mux->finished()) co_return base::fail(shut_down_error());
    if (!shaken) co_return base::fail(std::move(shaken).error());
    if (detail::agreed_alpn(tls.native_handle()) != alpn)
      co_return base::fail("the peer does not speak " + alpn);
    auto proven = detail::peer_endpoint_id(tls.native_handle());
    if (!proven || *proven != expected)
      co_return base::fail(fmt::format("the peer proved another id ({}) than {}",
                                       proven ? id_hex(*proven) : "none", id_hex(expected)));
    auto connection = detail::PeerConnection::open(runner_, mux, expected, route,
                                                   options_.silence_limit, timers_);
    if (!connection) co_return base::fail(shut_down_error());
    MONTARO_CO_TRY_VOID(co_await connection->accepted(accept_timeout));
    co_return std::shared_ptr<Connection>(std::move(connection));
  }

  asio::awaitable<ConnectResult> dial_relay(const detail::Strand& strand, const std::string& url,
                                            const EndpointId& expected, const std::string& alpn) {
    MONTARO_CO_TRY(auto relay, detail::parse_relay_url(url));
    auto mux = new_link(strand, tcp::socket(strand), *dialer_tls_);
    std::string role = "dial " + id_hex(expected);
    const std::function<bool()> ended = [&] { return mux->finished(); };
    MONTARO_CO_TRY_VOID(co_await reach_relay(mux->link(), relay, std::move(role), ended));
    co_return co_await finish_dial(mux, expected, alpn, blobs::Route::relay);
  }

  // Connects the socket to the relay and upgrades it to `role`. `ended` tells that shutting down
  // closed the socket under us: nothing may reopen it then.
  asio::awaitable<base::Status> reach_relay(detail::LinkStream& link,
                                            const detail::RelayTarget& relay, std::string role,
                                            const std::function<bool()>& ended) {
    tcp::socket& socket = link.socket();
    link.unwrap();
    auto found = co_await detail::resolve(socket, relay.host, relay.port);
    if (ended()) co_return base::fail(shut_down_error());
    if (!found)
      co_return base::fail(base::Error("relay " + relay.url).caused_by(found.error().full_text()));
    base::Status connected = base::fail("no address");
    for (const auto& at : *found) {
      error_code ignored;
      socket.close(ignored);
      connected = co_await detail::tcp_connect(socket, at, handshake_timeout, timers_.get());
      if (ended()) co_return base::fail(shut_down_error());
      if (connected) break;
    }
    if (!connected)
      co_return base::fail(std::move(connected).error().context("relay " + relay.url));
    if (relay.tls) {
      MONTARO_CO_TRY(auto context, relay_tls());
      link.wrap(*context);
      auto secured =
          co_await detail::relay_tls_handshake(link, relay, handshake_timeout, timers_.get());
      if (ended()) co_return base::fail(shut_down_error());
      if (!secured) co_return secured;
    }
    auto upgraded = co_await detail::relay_upgrade(link, relay, relay_token(), std::move(role),
                                                   handshake_timeout, timers_.get());
    if (ended()) co_return base::fail(shut_down_error());
    co_return upgraded;
  }

  asio::awaitable<void> accept_loop() {
    expect_on(strand_);
    for (;;) {
      auto strand = runner_->make_strand();
      tcp::socket socket(strand);
      error_code ec;
      co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec && out_of_resources(ec)) {
        // Waiting handshakes give their descriptors back first; accepting resumes after a rest.
        shed_handshakes_for_room();
        co_await base::wait(*accept_pause_timer_, accept_pause);
        if (!acceptor_.is_open()) co_return;
        continue;
      }
      if (ec) continue;
      auto mux = new_link(strand, std::move(socket), *listener_tls_);
      if (!runner_->spawn(strand, serve_accepted(mux, blobs::Route::direct))) co_return;
    }
  }

  // A connection a peer opened, directly or through the relay: only a peer that proves an id
  // with its certificate gets further than the handshake.
  asio::awaitable<void> serve_accepted(std::shared_ptr<detail::Mux> mux, blobs::Route route) {
    expect_on(mux->strand());
    error_code ignored;
    mux->socket().set_option(tcp::no_delay(true), ignored);
    // Relayed links all come from the relay's address: only direct ones are told apart by it.
    std::optional<asio::ip::address> from;
    if (route == blobs::Route::direct) {
      auto remote = mux->socket().remote_endpoint(ignored);
      if (!ignored) from = host_of(remote.address());
    }
    begin_handshake(mux, from);
    auto shaken = co_await detail::tls_handshake(mux->tls(), asio::ssl::stream_base::server,
                                                 handshake_timeout, timers_.get());
    end_handshake(mux);
    if (!shaken || mux->finished()) co_return;
    auto proven = detail::peer_endpoint_id(mux->tls().native_handle());
    if (!proven || detail::agreed_alpn(mux->tls().native_handle()) != blobs_alpn) co_return;
    if (!mux->start()) co_return;
    auto counted = paths_->open(*proven, route);
    co_await detail::serve_connection(provider_, mux, *proven);
  }

  // Counts the link among the waiting handshakes. Beyond its address's share, that address's
  // oldest goes; beyond the total, the oldest of the address holding the most, so that no host
  // pushes out another's handshake by dialing more.
  void begin_handshake(const std::shared_ptr<detail::Mux>& mux, std::optional<asio::ip::address> from) {
    std::vector<std::shared_ptr<detail::Mux>> pushed;
    {
      std::lock_guard lock(mutex_);
      if (from && handshakes_from(*from) >= max_handshakes_per_address)
        pushed.push_back(take_handshake(oldest_handshake_of(from)));
      if (handshakes_.size() >= handshake_room_) pushed.push_back(take_handshake(handshake_to_push_out()));
      handshakes_.push_back({mux, from});
    }
    for (auto& out : pushed)
      if (out) out->abort(base::Error("too many handshakes at once"));
  }

  void end_handshake(const std::shared_ptr<detail::Mux>& mux) {
    std::lock_guard lock(mutex_);
    std::erase_if(handshakes_, [&](const Handshake& waiting) {
      return !waiting.mux.owner_before(mux) && !mux.owner_before(waiting.mux);
    });
  }

  // Out of descriptors: from now on at most three quarters of the handshakes waiting now may
  // wait, and those beyond that go, so that serving those already in has room again.
  void shed_handshakes_for_room() {
    std::vector<std::shared_ptr<detail::Mux>> shed;
    {
      std::lock_guard lock(mutex_);
      handshake_room_ = std::clamp(handshakes_.size() * 3 / 4, min_handshakes, handshake_room_);
      bool any = false;
      while (!handshakes_.empty() && (handshakes_.size() > handshake_room_ || !any)) {
        if (auto mux = take_handshake(handshake_to_push_out())) shed.push_back(std::move(mux));
        any = true;
      }
    }
    for (auto& mux : shed) mux->abort(base::Error("out of descriptors"));
  }

  // IPv4 hosts by their address, IPv6 ones by their /64, which one host holds whole.
  static asio::ip::address host_of(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    if (address.is_v6()) return asio::ip::make_network_v6(address.to_v6(), 64).network();
    return address;
  }

  std::size_t handshakes_from(const std::optional<asio::ip::address>& from) const {
    return static_cast<std::size_t>(
        std::count_if(handshakes_.begin(), handshakes_.end(), [&](const Handshake& h) { return h.from == from; }));
  }

  std::size_t oldest_handshake_of(const std::optional<asio::ip::address>& from) const {
    for (std::size_t i = 0; i < handshakes_.size(); ++i)
      if (handshakes_[i].from == from) return i;
    return 0;
  }

  // The oldest handshake of the address with the most waiting; relayed ones count as one
  // address. Under the mutex, with at least one waiting.
  std::size_t handshake_to_push_out() const {
    std::size_t chosen = 0;
    std::size_t most = 0;
    for (std::size_t i = 0; i < handshakes_.size(); ++i) {
      const std::size_t count = handshakes_from(handshakes_[i].from);
      if (count > most) {
        most = count;
        chosen = i;
      }
    }
    return chosen;
  }

  std::shared_ptr<detail::Mux> take_handshake(std::size_t index) {
    auto mux = handshakes_[index].mux.lock();
    handshakes_.erase(handshakes_.begin() + static_cast<std::ptrdiff_t>(index));
    return mux;
  }

  // Keeps this node registered with a relay; each dialer the relay announces gets a link of
  // its own, served like a direct connection. The relays are tried in their order: one that
  // can't be reached hands over to the next at once; once all failed, or a registered link
  // dropped, the first is tried again after a pause. A change of the relays starts over at once.
  asio::awaitable<void> keep_relay_link() {
    expect_on(strand_);
    std::chrono::milliseconds wait = relay_retry;
    std::size_t next = 0;  // of the relays, the one to try now
    std::uint64_t generation = relay_generation_;
    while (!runner_->stopping() && !relay_urls_.empty()) {
      const std::string url = relay_urls_[std::min(next, relay_urls_.size() - 1)];
      const std::function<bool()> ended = [this, generation] {
        return runner_->stopping() || relay_generation_ != generation;
      };
      base::Status linked;
      auto relay = detail::parse_relay_url(url);
      if (!relay) {
        linked = base::fail(std::move(relay).error());
      } else {
        std::string role = "listen " + id_hex(id());
        linked = co_await reach_relay(relay_link_, *relay, std::move(role), ended);
        if (linked) linked = co_await prove_relay_registration(relay_link_);
      }
      while (linked && !ended()) {
        auto line = co_await detail::read_line(relay_link_);
        if (!line) {
          linked = base::fail(std::move(line).error().context("relay " + url));
          break;
        }
        // The relay says so once the node is registered.
        if (*line == "ready") {
          relay_linked_ = true;
          wait = relay_retry;
          std::lock_guard lock(mutex_);
          relay_error_.reset();
          // Not a relay given up on meanwhile, whose link is about to close.
          if (std::find(relays_wanted_.begin(), relays_wanted_.end(), url) != relays_wanted_.end())
            relay_in_use_ = url;
        }
        if (line->starts_with("incoming ")) take_relayed(*relay, line->substr(9));
      }
      const bool was_linked = relay_linked_.exchange(false);
      error_code ignored;
      relay_link_.socket().close(ignored);
      if (runner_->stopping()) break;
      if (relay_generation_ != generation) {
        generation = relay_generation_;
        next = 0;
        wait = relay_retry;
        continue;
      }
      if (!linked) set_relay_error(linked.error());
      if (!was_linked && next + 1 < relay_urls_.size()) {
        ++next;
        continue;
      }
      next = 0;
      co_await base::wait(*relay_retry_timer_, wait);
      if (relay_generation_ != generation) {
        generation = relay_generation_;
        wait = relay_retry;
      } else if (!was_linked) {
        wait = std::min<std::chrono::milliseconds>(wait * 2, relay_retry_longest);
      }
    }
    relay_link_running_ = false;
  }

  asio::awaitable<void> change_relays(std::vector<std::string> urls) {
    expect_on(strand_);
    relay_urls_ = std::move(urls);
    ++relay_generation_;
    error_code ignored;
    relay_link_.socket().close(ignored);
    relay_retry_timer_->cancel();
    if (!relay_link_running_ && !relay_urls_.empty() && !runner_->stopping()) {
      relay_link_running_ = true;
      runner_->spawn(strand_, keep_relay_link());
    }
    co_return;
  }

  std::string relay_token() const {
    std::lock_guard lock(mutex_);
    return relay_token_;
  }

  void set_relay_error(std::optional<base::Error> error) {
    std::lock_guard lock(mutex_);
    relay_error_ = std::move(error);
  }

  // Made on first use: reading the system's certificates is left to endpoints that need them.
  base::Result<asio::ssl::context*> relay_tls() {
    std::lock_guard lock(mutex_);
    if (!relay_tls_) {
      MONTARO_TRY(auto made, detail::make_relay_tls_context(options_.relay_ca_file));
      relay_tls_ = std::move(made);
    }
    return relay_tls_.get();
  }

  // The relay registers a node only for the holder of its key: it sends a challenge, we sign it.
  asio::awaitable<base::Status> prove_relay_registration(detail::LinkStream& control) {
    MONTARO_CO_TRY(auto line, co_await detail::read_line(control));
    if (!line.starts_with("challenge ")) co_return base::fail("the relay sent no challenge");
    MONTARO_CO_TRY(auto signature,
                   detail::sign_with(options_.key, detail::relay_challenge_text(line.substr(10))));
    std::string proof = "proof " + base::hex_lower(signature) + "\n";
    co_return co_await detail::write_text(control, std::move(proof), handshake_timeout,
                                          timers_.get());
  }

  // The dialer is taken at the relay that announced it.
  void take_relayed(detail::RelayTarget relay, std::string ticket) {
    expect_on(strand_);
    auto strand = runner_->make_strand();
    auto mux = new_link(strand, tcp::socket(strand), *listener_tls_);
    runner_->spawn(strand, serve_relayed(mux, std::move(relay), std::move(ticket)));
  }

  asio::awaitable<void> serve_relayed(std::shared_ptr<detail::Mux> mux, detail::RelayTarget relay,
                                      std::string ticket) {
    expect_on(mux->strand());
    std::string role = "accept " + ticket;
    const std::function<bool()> ended = [&] { return mux->finished(); };
    auto upgraded = co_await reach_relay(mux->link(), relay, std::move(role), ended);
    if (!upgraded) co_return;
    co_await serve_accepted(mux, blobs::Route::relay);
  }

  // Declared in build order: the runner outlives the acceptor, sockets and timers that use its
  // context; it is shared with every connection, which may outlive the endpoint.
  EndpointOptions options_;
  std::shared_ptr<engine::blobs::detail::Runner> runner_;
  detail::Strand strand_;
  std::shared_ptr<base::Timers> timers_;  // every deadline, back-off and pause counts on these
  tcp::acceptor acceptor_;                // strand only
  detail::LinkStream relay_link_;         // strand only: the link to the relay
  std::unique_ptr<base::Timer> relay_retry_timer_;   // strand only
  std::unique_ptr<base::Timer> accept_pause_timer_;  // strand only
  std::unique_ptr<asio::ssl::context> dialer_tls_;
  std::unique_ptr<asio::ssl::context> listener_tls_;
  std::unique_ptr<asio::ssl::context> relay_tls_;  // under the mutex
  std::optional<blobs::SocketAddress> bound_;
  std::vector<std::string> relay_urls_;  // strand only, once started: in order of preference
  std::uint64_t relay_generation_ = 0;    // strand only: counts changes of the relays
  bool relay_link_running_ = false;       // strand only
  std::optional<std::string> relay_in_use_;  // under the mutex
  std::vector<std::string> relays_wanted_;  // under the mutex: as last given
  std::string relay_token_;                  // under the mutex
  detail::ProviderContext provider_;
  std::atomic<bool> relay_linked_{false};
  std::optional<base::Error> relay_error_;  // under the mutex
  std::atomic<bool> shut_down_{false};
  const std::shared_ptr<PathBook> paths_ = std::make_shared<PathBook>();
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<detail::Mux>> muxes_;
  struct Handshake {
    std::weak_ptr<detail::Mux> mux;
    std::optional<asio::ip::address> from;  // none: relayed
  };
  std::deque<Handshake> handshakes_;  // oldest first
  std::size_t handshake_room_ = max_handshakes;
};

}  // namespace

base::Result<std::unique_ptr<Endpoint>> bind_endpoint(base::Executors executors,
                                                      EndpointOptions options) {
  auto endpoint = std::make_unique<PeerEndpoint>(executors, std::move(options));
  MONTARO_TRY_VOID(endpoint->start());
  return std::unique_ptr<Endpoint>(std::move(endpoint));
}

}  // namespace montaro::engine::net
