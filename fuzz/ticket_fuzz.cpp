// Tickets and socket addresses, as other PCs and the page hand them over, and the hex texts of
// hashes and endpoint ids: a ticket that reads writes back to a text that reads as the same
// ticket, and so does an address; a hex text that reads is its value's text in some case. A
// failure's text from elsewhere gives at most one "os error" number, never a negative one.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base32.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::engine::blobs;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string encoded(std::string_view bytes) {
  return montaro::base::base32_encode_lower(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void check_ticket(std::string_view text) {
  auto ticket = parse_ticket(text);
  if (!ticket) return;
  const std::string written = ticket_text(*ticket);
  auto again = parse_ticket(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *ticket);
  FUZZ_CHECK(written.starts_with("blob"));
}

void check_address(std::string_view text) {
  auto address = SocketAddress::parse(text);
  if (!address) return;
  auto again = SocketAddress::parse(address->to_string());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {  // texts as they come
      check_ticket(rest);
      check_address(rest);
      if (auto decoded = montaro::base::base32_decode(rest))
        FUZZ_CHECK(montaro::base::base32_encode_lower(*decoded) == lower(rest));
      // The hex forms inside: hashes and endpoint ids.
      if (auto hash = parse_hash(rest)) FUZZ_CHECK(hash->to_hex() == lower(rest));
      if (auto bytes = decode_hex(rest)) FUZZ_CHECK(hex_lower(*bytes) == lower(rest));
      if (auto id = parse_endpoint_id(rest)) FUZZ_CHECK(hex_lower(*id) == lower(rest));
      if (const auto code = reported_os_code(montaro::base::Error(std::string(rest)))) {
        FUZZ_CHECK(code.category() == reported_os_category());
        FUZZ_CHECK(code.value() >= 0);
        FUZZ_CHECK(rest.find("os error ") != std::string_view::npos);
      }
      break;
    }
    case 1:  // a ticket's bytes, the text made for them
      check_ticket("blob" + encoded(rest));
      break;
    default: {  // the same after a valid endpoint id, which random bytes almost never are
      static const NodeKey key = NodeKey::from_seed({7});
      std::string bytes(1, '\0');
      bytes.append(reinterpret_cast<const char*>(key.public_key().data()), key.public_key().size());
      bytes.append(rest);
      check_ticket("blob" + encoded(bytes));
      break;
    }
  }
  return 0;
}
