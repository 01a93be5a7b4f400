#pragma once
// Steps of setting up a link, as coroutines that run on the socket's strand (the socket is made
// with it, so its handlers run there too). A step that takes longer than its time, counted on
// `timers` (none: real ones), closes the socket, which ends it with "timed out". Text steps go
// through the link stream, so they speak in the clear or inside the outer TLS session to an https
// relay alike.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timers.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/net/detail/mux.hpp"

namespace montaro::engine::net::detail {

using Timeout = std::chrono::milliseconds;

boost::asio::ip::tcp::endpoint to_asio(const blobs::SocketAddress& address);
blobs::SocketAddress from_asio(const boost::asio::ip::tcp::endpoint& endpoint);

boost::asio::awaitable<base::Result<std::vector<boost::asio::ip::tcp::endpoint>>> resolve(
    boost::asio::ip::tcp::socket& socket, std::string host, std::uint16_t port);
boost::asio::awaitable<base::Status> tcp_connect(boost::asio::ip::tcp::socket& socket,
                                                 boost::asio::ip::tcp::endpoint to, Timeout timeout,
                                                 base::Timers* timers = nullptr);
boost::asio::awaitable<base::Status> tls_handshake(TlsSession& tls, boost::asio::ssl::stream_base::handshake_type side,
                                                   Timeout timeout, base::Timers* timers = nullptr);
boost::asio::awaitable<base::Status> tls_handshake(LinkStream::OuterTls& tls,
                                                   boost::asio::ssl::stream_base::handshake_type side, Timeout timeout,
                                                   base::Timers* timers = nullptr);
boost::asio::awaitable<base::Status> write_text(LinkStream& link, std::string text, Timeout timeout,
                                                base::Timers* timers = nullptr);
// Up to and including an empty line, taking nothing after it from the stream (what follows
// belongs to TLS). At most `limit` bytes.
boost::asio::awaitable<base::Result<std::string>> read_http_head(LinkStream& link, Timeout timeout,
                                                                 base::Timers* timers = nullptr,
                                                                 std::size_t limit = 8192);
// One line (without its "\n"); no time limit, it ends when the socket closes.
boost::asio::awaitable<base::Result<std::string>> read_line(LinkStream& link, std::size_t limit = 1024);

}  // namespace montaro::engine::net::detail
