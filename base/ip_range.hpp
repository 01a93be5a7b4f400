#pragma once
// Which range of the address space an IP address is in, one reading everywhere: what may be
// offered to other networks and how reports name an address.

#include <cstdint>
#include <span>

namespace montaro::base {

enum class IpRange {
  unspecified,  // 0.0.0.0/8 ("this network") and ::
  loopback,     // 127.0.0.0/8 and ::1
  private_use,  // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and the unique local fc00::/7
  link_local,   // 169.254.0.0/16 and fe80::/10
  shared,       // 100.64.0.0/10: carrier-grade NAT, and VPNs that borrow it
  global,       // everything else
};

// The address in network byte order.
IpRange ipv4_range(std::span<const std::uint8_t, 4> address);
IpRange ipv6_range(std::span<const std::uint8_t, 16> address);

}  // namespace montaro::base
