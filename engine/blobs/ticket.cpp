/*
 * Turns a BlobTicket into its text form and back, and converts single socket addresses to and from
 * text. ticket_text packs the fields into one byte string and encodes that as base32; parse_ticket
 * decodes it and walks the bytes in the same order through a Reader, which fails as soon as they
 * run out. The two functions must change together, because nothing in the bytes names a field:
 * only order and lengths tell them apart.
 */
#include "engine/blobs/ticket.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/base32.hpp"
#include "base/port.hpp"
#include "base/try.hpp"
#include "engine/blobs/detail/varint.hpp"
#include "engine/blobs/node_key.hpp"

namespace montaro::engine::blobs {

namespace {

constexpr std::string_view prefix = "blob";
constexpr std::uint8_t ticket_version = 0;

using detail::put_varint;

// Holds a view and not a copy, so the decoded buffer must outlive the Reader and the views that
// take returns.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  base::Result<std::string_view> take(std::size_t n) {
    if (in_.size() < n) return base::fail("the ticket ends too early");
    auto out = in_.substr(0, n);
    in_.remove_prefix(n);
    return out;
  }
  // Reads seven bits per byte, lowest group first, until a byte has its top bit clear: 0xAC 0x02
  // gives 44 + (2 << 7) = 300. If the tenth byte still has its top bit set, the read fails.
  base::Result<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      MONTARO_TRY(auto b, take(1));
      auto c = static_cast<unsigned char>((b)[0]);
      v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
      if ((c & 0x80) == 0) return v;
    }
    return base::fail("the ticket holds a number that is too long");
  }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// Reads N bytes without checking the length, so the caller must have taken at least N.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

}  // namespace

base::Result<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress out;
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos)
      return base::fail(fmt::format("not a socket address: {}", text));
    // In "[::1]:5" the "]:" is found at 4, so the host is the 3 characters from 1 and the port
    // starts at 6.
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    // An address without brackets is taken as IPv4: "::1:5" splits into "::1" and "5", and
    // inet_pton then refuses the host.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
      return base::fail(fmt::format("not a socket address: {}", text));
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  // For IPv4 this fills four bytes; the other twelve keep the zeros of ip{}, so the defaulted ==
  // can compare the whole array.
  if (inet_pton(out.v6 ? AF_INET6 : AF_INET, host.c_str(), out.ip.data()) != 1)
    return base::fail(fmt::format("not a socket address: {}", text));
  auto value = base::parse_port(port);
  if (!value) return base::fail(fmt::format("not a socket address: {}", text));
  out.port = *value;
  return out;
}

std::string SocketAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return v6 ? fmt::format("[{}]:{}", buf, port) : fmt::format("{}:{}", buf, port);
}

std::string ticket_text(const BlobTicket& ticket) {
  std::string bin;
  bin += static_cast<char>(ticket_version);
  bin.append(reinterpret_cast<const char*>(ticket.node.id.data()), ticket.node.id.size());
  // No relay and an empty relay both give length 0, which parse_ticket reads back as no relay.
  std::string relay = ticket.node.relay_url.value_or("");
  put_varint(bin, relay.size());
  bin += relay;
  put_varint(bin, ticket.node.direct.size());
  for (const auto& a : ticket.node.direct) {
    bin += static_cast<char>(a.v6 ? 6 : 4);
    bin.append(reinterpret_cast<const char*>(a.ip.data()), a.v6 ? 16 : 4);
    // High byte first: port 4433 is written as 0x11, 0x51.
    bin += static_cast<char>(a.port >> 8);
    bin += static_cast<char>(a.port & 0xFF);
  }
  bin.append(reinterpret_cast<const char*>(ticket.content.hash.bytes.data()), 32);
  bin += static_cast<char>(ticket.content.format);
  return std::string(prefix) +
         base::base32_encode_lower({reinterpret_cast<const std::uint8_t*>(bin.data()), bin.size()});
}

base::Result<BlobTicket> parse_ticket(std::string_view text) {
  if (!text.starts_with(prefix)) return base::fail("a ticket starts with \"blob\"");
  auto decoded = base::base32_decode(text.substr(prefix.size()));
  if (!decoded) {
    if (decoded.error().kind == base::Base32Fault::Kind::length)
      return base::fail("invalid base32 length");
    // The decoder sees the text after the prefix, so its position moves by 4 to count from the
    // start of the ticket: 3 becomes 7.
    return base::fail(
        fmt::format("invalid base32 character at position {}", decoded.error().at + prefix.size()));
  }
  Reader r(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  BlobTicket out;
  MONTARO_TRY(auto version, r.take(1));
  if (static_cast<std::uint8_t>((version)[0]) != ticket_version)
    return base::fail("unknown ticket version");
  MONTARO_TRY(auto id, r.take(32));
  // parse_endpoint_id takes hex text, so the raw bytes are written as hex first; an id it refuses
  // fails the whole ticket.
  MONTARO_TRY(auto checked,
              parse_endpoint_id(hex_lower({reinterpret_cast<const std::uint8_t*>(id.data()), 32})));
  out.node.id = checked;
  MONTARO_TRY(auto relay_len, r.varint());
  MONTARO_TRY(auto relay, r.take(relay_len));
  if (!relay.empty()) out.node.relay_url = std::string(relay);
  MONTARO_TRY(auto count, r.varint());
  // Nothing is reserved from count, so a count larger than the ticket can hold ends at the first
  // take that runs short.
  for (std::uint64_t i = 0; i < count; ++i) {
    MONTARO_TRY(auto family, r.take(1));
    SocketAddress a;
    if ((family)[0] == 6)
      a.v6 = true;
    else if ((family)[0] != 4)
      return base::fail("the ticket holds an unknown address family");
    MONTARO_TRY(auto ip, r.take(a.v6 ? 16 : 4));
    std::copy_n(reinterpret_cast<const std::uint8_t*>(ip.data()), ip.size(), a.ip.begin());
    MONTARO_TRY(auto port, r.take(2));
    a.port = static_cast<std::uint16_t>((static_cast<unsigned char>((port)[0]) << 8) |
                                        static_cast<unsigned char>((port)[1]));
    out.node.direct.push_back(a);
  }
  MONTARO_TRY(auto hash, r.take(32));
  copy_to(out.content.hash.bytes, hash);
  MONTARO_TRY(auto format, r.take(1));
  auto f = static_cast<std::uint8_t>((format)[0]);
  if (f > 1) return base::fail("the ticket holds an unknown blob format");
  out.content.format = static_cast<BlobFormat>(f);
  if (!r.done()) return base::fail("the ticket has bytes after its end");
  return out;
}

}  // namespace montaro::engine::blobs
