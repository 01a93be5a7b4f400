/*
 * Turns a relay's URL into a checked target and brings a link to that relay up to the point where
 * it has agreed to switch protocols. The parsed target feeds the two later steps: its host is what
 * the certificate is checked against, its Host header text goes into the upgrade request. For an
 * https relay the TLS handshake has to come before the upgrade, because the upgrade request
 * carries the token. Failures come back as error results that name the relay or the step.
 */
#include "engine/net/detail/relay_client.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/ip/address.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "base/port.hpp"

namespace montaro::engine::net::detail {

namespace asio = boost::asio;

namespace {

bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A DNS name or an IPv4 literal: what goes into the Host header must not carry anything else.
bool is_host_name(std::string_view host) {
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code bad;
  asio::ip::make_address(host, bad);
  return !bad;
}

}  // namespace

base::Result<RelayTarget> parse_relay_url(std::string_view url) {
  RelayTarget out;
  out.url = std::string(url);
  std::string_view rest;
  if (starts_with_lower(url, "https://")) {
    out.tls = true;
    rest = url.substr(8);
  } else if (starts_with_lower(url, "http://")) {
    rest = url.substr(7);
  } else {
    return base::fail(fmt::format("relay {}: only http and https relays can be used", url));
  }
  // Path, query and fragment are dropped, since the upgrade asks for a fixed path. Without any of
  // them find_first_of gives npos and substr keeps everything.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty() || rest.find('@') != std::string_view::npos) return base::fail(fmt::format("relay {}: no host", url));
  // Kept as written, brackets and port included, while `host` below loses both.
  out.host_header = std::string(rest);
  std::string_view host = rest;
  std::string_view port = out.tls ? "443" : "80";
  bool bracketed = false;
  // An IPv6 address has colons of its own, so the port's colon counts only right after the
  // bracket. "[::1]:8443" has `close` at 4, which gives host "::1" and port "8443".
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return base::fail(fmt::format("relay {}: bad host", url));
    host = rest.substr(1, close - 1);
    bracketed = true;
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return base::fail(fmt::format("relay {}: bad host", url));
      port = rest.substr(close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  out.host = std::string(host);
  boost::system::error_code bad_ip;
  auto ip = asio::ip::make_address(out.host, bad_ip);
  // `bad_ip` being set is normal for a DNS name, so it counts against the host only inside
  // brackets. An IPv6 address without brackets fails here: "::1" splits at its last colon into
  // host ":" and port "1", and a colon is no host character.
  if (bracketed ? bad_ip || !ip.is_v6() : !is_host_name(host)) return base::fail(fmt::format("relay {}: bad host", url));
  auto value = base::parse_port(port);
  if (!value || *value == 0) return base::fail(fmt::format("relay {}: bad port", url));
  out.port = *value;
  // The session token travels in the upgrade request: in the clear only to this PC.
  if (!out.tls && out.host != "localhost" && (bad_ip || !ip.is_loopback()))
    return base::fail(fmt::format("relay {}: a relay beyond this PC must be reached over https", url));
  return out;
}

asio::awaitable<base::Status> relay_tls_handshake(LinkStream& link, const RelayTarget& relay, Timeout timeout,
                                                  base::Timers* timers) {
  // The link must already have its TLS layer. The name is set before the handshake because the
  // client's first message carries SNI and the certificate is checked while the handshake runs.
  SSL* ssl = link.outer()->native_handle();
  // SNI carries names only; an address is checked against the certificate's IP entries.
  bool named = !is_ip_literal(relay.host);
  // SSL_set_tlsext_host_name, without the macro's C cast.
  bool set = named ? SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                              const_cast<char*>(relay.host.c_str())) == 1 &&
                         SSL_set1_host(ssl, relay.host.c_str()) == 1
                   : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), relay.host.c_str()) == 1;
  // Going on would mean a handshake that doesn't tie the certificate to this host.
  if (!set) co_return base::fail(fmt::format("relay {}: can't ask for its certificate's name", relay.url));
  auto shaken = co_await tls_handshake(*link.outer(), asio::ssl::stream_base::client, timeout, timers);
  if (shaken) co_return shaken;
  // Read only after a failed handshake, to tell a rejected certificate from other causes. It is
  // also X509_V_OK when no certificate arrived, so a timeout, for instance, falls through to the
  // general error.
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK)
    co_return base::fail(fmt::format("relay {}: the relay's certificate could not be verified ({})", relay.url,
                                     X509_verify_cert_error_string(verified)));
  co_return base::fail(base::Error("relay " + relay.url).caused_by(shaken.error().full_text()));
}

// `token` and `role` are taken by value and live in the coroutine; `link`, `relay` and `timers`
// must outlive it.
asio::awaitable<base::Status> relay_upgrade(LinkStream& link, const RelayTarget& relay, std::string token,
                                            std::string role, Timeout timeout, base::Timers* timers) {
  // Both go into the request's head as they are.
  if (token.find_first_of("\r\n") != std::string::npos || role.find_first_of("\r\n") != std::string::npos)
    co_return base::fail("relay: the token is not a header value");
  std::string request = fmt::format(
      "GET /v1/relay HTTP/1.1\r\nHost: {}\r\nConnection: Upgrade\r\nUpgrade: montaro-relay\r\n"
      "Authorization: Bearer {}\r\nMontaro-Relay: {}\r\n\r\n",
      relay.host_header, token, role);
  if (auto s = co_await write_text(link, std::move(request), timeout, timers); !s)
    co_return base::fail(std::move(s).error().context("relay"));
  auto head = co_await read_http_head(link, timeout, timers);
  if (!head) co_return base::fail(std::move(head).error().context("relay"));
  std::string_view status_line = std::string_view(*head).substr(0, head->find("\r\n"));
  // In "HTTP/1.1 101" the version and a space take 9 characters and the code the next 3, hence at
  // least 12. Any other code is a refusal, and the whole status line becomes the error's cause.
  if (status_line.size() < 12 || status_line.substr(9, 3) != "101")
    co_return base::fail(base::Error("relay refused the link").caused_by(std::string(status_line)));
  co_return base::Status();
}

}  // namespace montaro::engine::net::detail
