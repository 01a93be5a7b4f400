#pragma once
// TLS 1.3 contexts that present a self-signed certificate made from the node key and require
// one from the other side; the peer's endpoint id is the Ed25519 key of its certificate.

#include <boost/asio/ssl/context.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

enum class TlsSide { dialer, listener };

base::Result<std::unique_ptr<boost::asio::ssl::context>> make_tls_context(const blobs::NodeKey& key,
                                                                          TlsSide side);

// The client context for the outer session to an https relay: TLS 1.2 or newer, the relay's chain
// checked against the system's certificates and, when named, the CA certificates of a PEM file.
base::Result<std::unique_ptr<boost::asio::ssl::context>> make_relay_tls_context(const std::string& ca_file);

// Sets the protocol name a dialer offers on one connection.
base::Status offer_alpn(SSL* ssl, std::string_view alpn);
// The protocol the handshake agreed on, empty when none.
std::string agreed_alpn(const SSL* ssl);
// An Ed25519 signature of the message with the node key.
base::Result<std::array<std::uint8_t, 64>> sign_with(const blobs::NodeKey& key,
                                                     std::string_view message);

// The Ed25519 key of the certificate the peer presented, when it presented one.
std::optional<EndpointId> peer_endpoint_id(const SSL* ssl);

}  // namespace montaro::engine::net::detail
