#pragma once
// This side of the relay: the upgrade requests that register a listener, dial a node through the
// relay and take a dialer that the relay announced. The relay only pairs and forwards; TLS runs
// end to end over the upgraded socket.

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

// The relay's role line: "listen <id>", "dial <id>" or "accept <ticket>".
base::Status relay_upgrade(const Strand& strand, boost::asio::ip::tcp::socket& socket, const RelayTarget& relay,
                           std::string_view token, std::string_view role, Timeout timeout);

}  // namespace montaro::engine::net::detail
