#pragma once
// Tickets: the text another PC needs to fetch a collection from this one. "blob" followed by
// lower-case base32 (no padding) of the endpoint id, relay URL, direct addresses and root.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/blobs/hash.hpp"

namespace montaro::engine::blobs {

enum class BlobFormat : std::uint8_t { raw = 0, hash_seq = 1 };

struct HashAndFormat {
  Hash hash;
  BlobFormat format = BlobFormat::raw;
  bool operator==(const HashAndFormat&) const = default;
};

// A direct socket address of a peer.
struct SocketAddress {
  std::array<std::uint8_t, 16> ip{};  // IPv4 uses the first four bytes
  bool v6 = false;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;

  // "1.2.3.4:5" or "[::1]:5".
  static base::Result<SocketAddress> parse(std::string_view text);
  std::string to_string() const;
};

// Where a node can be reached.
struct EndpointAddress {
  std::array<std::uint8_t, 32> id{};
  std::optional<std::string> relay_url;
  std::vector<SocketAddress> direct;
  bool operator==(const EndpointAddress&) const = default;
};

struct BlobTicket {
  EndpointAddress node;
  HashAndFormat content;
  bool operator==(const BlobTicket&) const = default;
};

std::string ticket_text(const BlobTicket& ticket);
// The parser's own reason on failure; callers wrap it with invalid_ticket_error.
base::Result<BlobTicket> parse_ticket(std::string_view text);

}  // namespace montaro::engine::blobs
