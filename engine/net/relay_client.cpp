#include "engine/net/detail/relay_client.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/ip/address.hpp>

#include <charconv>

#include <fmt/format.h>

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

base::Result<RelayTarget> parse_relay_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return base::fail(fmt::format("relay {}: only http relays can be used", url));
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty() || rest.find('@') != std::string_view::npos) return base::fail(fmt::format("relay {}: no host", url));
  RelayTarget out;
  out.host_header = std::string(rest);
  std::string_view host = rest;
  std::string_view port = "80";
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return base::fail(fmt::format("relay {}: bad host", url));
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return base::fail(fmt::format("relay {}: bad host", url));
      port = rest.substr(close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return base::fail(fmt::format("relay {}: bad port", url));
  out.host = std::string(host);
  out.port = static_cast<std::uint16_t>(value);
  // The session token travels in the upgrade request: in the clear only to this PC.
  boost::system::error_code bad_ip;
  auto ip = asio::ip::make_address(out.host, bad_ip);
  if (out.host != "localhost" && (bad_ip || !ip.is_loopback()))
    return base::fail(fmt::format("relay {}: a relay beyond this PC must be reached over https, which this build lacks", url));
  return out;
}

asio::awaitable<base::Status> relay_upgrade(tcp::socket& socket, const RelayTarget& relay, std::string token,
                                            std::string role, Timeout timeout) {
  std::string request = fmt::format(
      "GET /v1/relay HTTP/1.1\r\nHost: {}\r\nConnection: Upgrade\r\nUpgrade: montaro-relay\r\n"
      "Authorization: Bearer {}\r\nMontaro-Relay: {}\r\n\r\n",
      relay.host_header, token, role);
  if (auto s = co_await write_text(socket, std::move(request), timeout); !s)
    co_return base::fail(std::move(s).error().context("relay"));
  auto head = co_await read_http_head(socket, timeout);
  if (!head) co_return base::fail(std::move(head).error().context("relay"));
  std::string_view status_line = std::string_view(*head).substr(0, head->find("\r\n"));
  if (status_line.size() < 12 || status_line.substr(9, 3) != "101")
    co_return base::fail(base::Error("relay refused the link").caused_by(std::string(status_line)));
  co_return base::Status();
}

}  // namespace montaro::engine::net::detail
