// A crowd of peers that dial a sharing PC and misbehave, for the two-process tests of what a
// serving process spends on them.
//
//   hostile_dialer idle|half|stranger TICKET N
//     Opens N connections to the ticket's first direct address. idle sends nothing, half sends
//     the start of a TLS hello and stops, stranger completes the handshake with a key of its own
//     (on nobody's allowed list), announces a request frame of the largest size and sends all of
//     it but the last byte, as long as the other side takes it.
//
// Prints {"opened":K} once every connection was tried (K of them got through the step their mode
// asks for), then holds them open until its standard input ends.

#include <signal.h>
#include <unistd.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/blobs/node_key.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/net/detail/link.hpp"
#include "engine/net/detail/tls.hpp"
#include "engine/net/detail/wire.hpp"
#include "engine/net/peer.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
namespace engine = montaro::engine;
namespace net = montaro::engine::net;

namespace {

using TlsStream = asio::ssl::stream<tcp::socket>;

int usage() {
  std::cerr << "usage: hostile_dialer idle|half|stranger TICKET N\n";
  return 2;
}

// A TLS record header announcing a hello, and the first bytes of it: the listener waits for the rest.
constexpr std::uint8_t hello_start[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};

// Sends the largest frame head and then the payload bar one byte, a piece on each link in turn,
// until every link is full or gone: the peer is never allowed, so it should not keep any of it.
void announce_large_frames(std::vector<std::unique_ptr<TlsStream>>& links) {
  std::vector<std::uint8_t> head(net::detail::frame_head_size, 0);
  head[0] = static_cast<std::uint8_t>(net::detail::FrameKind::request);
  head[4] = 1;  // stream 1
  for (int i = 0; i < 4; ++i) head[5 + i] = static_cast<std::uint8_t>(net::detail::max_frame_payload >> (8 * (3 - i)));
  const std::vector<std::uint8_t> piece(64 * 1024, 0x5a);
  std::vector<std::size_t> sent(links.size(), 0);
  std::vector<bool> live(links.size(), true);
  for (std::size_t i = 0; i < links.size(); ++i) {
    error_code ec;
    asio::write(*links[i], asio::buffer(head), ec);
    if (ec) live[i] = false;
  }
  const std::size_t total = net::detail::max_frame_payload - 1;
  for (bool any = true; any;) {
    any = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (!live[i] || sent[i] == total) continue;
      error_code ec;
      const std::size_t n = std::min(piece.size(), total - sent[i]);
      asio::write(*links[i], asio::buffer(piece.data(), n), ec);
      if (ec) {
        live[i] = false;
        continue;
      }
      sent[i] += n;
      any = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string mode = argv[1];
  if (mode != "idle" && mode != "half" && mode != "stranger") return usage();
  auto ticket = engine::blobs::parse_ticket(argv[2]);
  if (!ticket || ticket->node.direct.empty()) {
    std::cerr << "hostile_dialer: the ticket has no direct address\n";
    return 2;
  }
  const std::size_t count = std::stoul(argv[3]);
  // A link the listener closed must not end this process when it is written to.
  ::signal(SIGPIPE, SIG_IGN);

  asio::io_context io;
  const tcp::endpoint at = net::detail::to_asio(ticket->node.direct.front());
  auto tls = net::detail::make_tls_context(engine::blobs::NodeKey::generate(),
                                           net::detail::TlsSide::dialer);
  if (!tls) {
    std::cerr << "hostile_dialer: " << tls.error().full_text() << "\n";
    return 1;
  }
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::vector<std::unique_ptr<TlsStream>> links;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < count; ++i) {
    error_code ec;
    if (mode == "stranger") {
      auto link = std::make_unique<TlsStream>(io, **tls);
      link->next_layer().connect(at, ec);
      if (!ec && !net::detail::offer_alpn(link->native_handle(), net::blobs_alpn)) continue;
      if (!ec) link->handshake(asio::ssl::stream_base::client, ec);
      if (ec) continue;
      links.push_back(std::move(link));
    } else {
      auto socket = std::make_unique<tcp::socket>(io);
      socket->connect(at, ec);
      if (!ec && mode == "half") asio::write(*socket, asio::buffer(hello_start), ec);
      if (ec) continue;
      sockets.push_back(std::move(socket));
    }
    ++opened;
  }
  if (!links.empty()) announce_large_frames(links);
  std::cout << "{\"opened\":" << opened << "}\n";
  std::cout.flush();
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
