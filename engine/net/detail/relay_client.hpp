#pragma once
// This side of the relay: the upgrade requests that register a listener, dial a node through the
// relay and take a dialer that the relay announced. The relay only pairs and forwards; TLS runs
// end to end over the upgraded socket.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/net/detail/link.hpp"

namespace montaro::engine::net::detail {

struct RelayTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string host_header;
};

// An "http://host[:port][/...]" URL of this PC (the token would cross the network in the clear
// otherwise); other URLs are refused.
base::Result<RelayTarget> parse_relay_url(std::string_view url);

// What a node signs to prove to the relay that it holds the key of the id it registers.
inline std::string relay_challenge_text(std::string_view challenge) {
  return "montaro relay listen " + std::string(challenge);
}

// On a socket connected to the relay: the role line is "listen <id>", "dial <id>" or
// "accept <ticket>". Runs on the socket's strand.
boost::asio::awaitable<base::Status> relay_upgrade(boost::asio::ip::tcp::socket& socket, const RelayTarget& relay,
                                                   std::string token, std::string role, Timeout timeout);

}  // namespace montaro::engine::net::detail
