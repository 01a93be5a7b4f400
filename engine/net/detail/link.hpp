#pragma once
// Blocking steps of setting up a link, for threads other than the endpoint's io thread: each
// runs its asynchronous operation on the strand and waits for it, closing the socket when it
// takes longer than its time.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/net/detail/mux.hpp"
#include "engine/ticket.hpp"

namespace montaro::engine::net::detail {

using Timeout = std::chrono::milliseconds;

boost::asio::ip::tcp::endpoint to_asio(const SocketAddress& address);
SocketAddress from_asio(const boost::asio::ip::tcp::endpoint& endpoint);

base::Status tcp_connect(const Strand& strand, boost::asio::ip::tcp::socket& socket,
                         const boost::asio::ip::tcp::endpoint& to, Timeout timeout);
base::Status tls_handshake(const Strand& strand, TlsStream& tls, boost::asio::ssl::stream_base::handshake_type side,
                           Timeout timeout);
base::Status write_text(const Strand& strand, boost::asio::ip::tcp::socket& socket, std::string_view text, Timeout timeout);
// Reads byte by byte up to and including an empty line, so that nothing after it is taken
// from the socket (what follows belongs to TLS). At most `limit` bytes.
base::Result<std::string> read_http_head(const Strand& strand, boost::asio::ip::tcp::socket& socket, Timeout timeout,
                                         std::size_t limit = 8192);
// One line (without its "\n"), byte by byte; no time limit, it ends when the socket closes.
base::Result<std::string> read_line(const Strand& strand, boost::asio::ip::tcp::socket& socket, std::size_t limit = 1024);

}  // namespace montaro::engine::net::detail
