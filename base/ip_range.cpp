/*
 * Compares the leading bytes of an address with fixed prefixes; one that matches none is global.
 */
#include "base/ip_range.hpp"

#include <algorithm>

namespace montaro::base {

IpRange ipv4_range(std::span<const std::uint8_t, 4> a) {
  if (a[0] == 0) return IpRange::unspecified;
  if (a[0] == 127) return IpRange::loopback;
  // The mask keeps the top four bits, so a second byte of 16 to 31 matches: 31 & 0xF0 is 16, 32 &
  // 0xF0 is 32.
  if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168)) {
    return IpRange::private_use;
  }
  if (a[0] == 169 && a[1] == 254) return IpRange::link_local;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return IpRange::shared;
  return IpRange::global;
}

IpRange ipv6_range(std::span<const std::uint8_t, 16> a) {
  const bool zero_before_last = std::all_of(a.begin(), a.end() - 1, [](std::uint8_t b) { return b == 0; });
  if (zero_before_last && a[15] == 0) return IpRange::unspecified;
  if (zero_before_last && a[15] == 1) return IpRange::loopback;
  // Dropping the lowest bit takes in both 0xFC and 0xFD.
  if ((a[0] & 0xFE) == 0xFC) return IpRange::private_use;
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return IpRange::link_local;
  return IpRange::global;
}

}  // namespace montaro::base
