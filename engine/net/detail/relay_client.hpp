#pragma once
// This side of the relay: the upgrade requests that register a listener, dial a node through the
// relay and take a dialer that the relay announced. The relay only pairs and forwards; TLS runs
// end to end over the upgraded stream, which to an https relay is itself inside TLS.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/net/detail/link.hpp"

namespace montaro::engine::net::detail {

struct RelayTarget {
  std::string url;  // as given, for error texts
  std::string host;
  std::uint16_t port = 0;
  std::string host_header;
  bool tls = false;  // https: the outer TLS session checks the relay's certificate
};

// An "https://host[:port][/...]" URL, or an "http://" one of this PC only: the session token
// travels in the upgrade request and never crosses a network in the clear. Other URLs are refused.
base::Result<RelayTarget> parse_relay_url(std::string_view url);

// What a node signs to prove to the relay that it holds the key of the id it registers.
inline std::string relay_challenge_text(std::string_view challenge) {
  return "montaro relay listen " + std::string(challenge);
}

// On a socket connected to an https relay, wrapped in the outer session: sends the relay's name
// (SNI), checks that its certificate verifies and names the relay's host, and says so clearly
// when it doesn't. Runs on the socket's strand.
boost::asio::awaitable<base::Status> relay_tls_handshake(LinkStream& link, const RelayTarget& relay, Timeout timeout,
                                                         base::Timers* timers = nullptr);

// On a stream connected to the relay: the role line is "listen <id>", "dial <id>" or
// "accept <ticket>". Runs on the socket's strand.
boost::asio::awaitable<base::Status> relay_upgrade(LinkStream& link, const RelayTarget& relay, std::string token,
                                                   std::string role, Timeout timeout,
                                                   base::Timers* timers = nullptr);

}  // namespace montaro::engine::net::detail
