#pragma once
// The relay: signed-in devices reach each other through the service when no direct address
// works. A node registers its endpoint id on a control link; a dialer asks for an id; the
// relay tells the node, which opens a link of its own for that dialer, and from then on the
// relay only forwards bytes between the two (their TLS runs end to end, the relay sees none of
// it). Every link is an HTTP upgrade of GET /v1/relay with the session token and a
// "Montaro-Relay" header: "listen <id>", "dial <id>" or "accept <ticket>". Over HTTPS the relay
// forwards between the two TLS streams (the nodes' own TLS then runs inside them).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/relay_stream.hpp"

namespace montaro::service {

struct RelayLimits {
  std::chrono::milliseconds accept_wait{10000};  // a dialer waits this long for the node
  std::chrono::milliseconds idle_pair{300000};   // a pair with no byte either way is cut
  std::size_t pending_per_node = 16;              // dialers waiting for one node
  std::size_t pairs = 256;                        // forwarding pairs at once
  std::size_t piece = 64 * 1024;                  // bytes buffered per direction of a pair
};

class Relay {
 public:
  // Answers the device a session token belongs to, none when it is no session.
  using Sessions = std::function<std::optional<std::int64_t>(std::string_view token)>;

  Relay(boost::asio::io_context& io, Sessions sessions, RelayLimits limits = {});
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  static bool wants(const boost::beast::http::request<boost::beast::http::string_body>& request);

  // Takes the connection over; `buffer` holds what was read after the request.
  boost::asio::awaitable<void> serve(RelayStream socket, boost::beast::flat_buffer buffer,
                                     boost::beast::http::request<boost::beast::http::string_body> request);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace montaro::service
