/*
 * Runs one parameterised test over a table of addresses written as text. Each is parsed into
 * network-order bytes and passed to the IPv4 or IPv6 classifier. Many rows sit at the end of a
 * range or just outside it, so a mask one bit too wide or too narrow fails a case.
 */
#include "base/ip_range.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace montaro::base {
namespace {

struct RangeCase {
  std::string address;
  IpRange range;
};

class IpRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(IpRanges, NamesTheRange) {
  const RangeCase& c = GetParam();
  // IPv6 text has colons and dotted IPv4 text has none, so this alone decides the family.
  if (c.address.find(':') == std::string::npos) {
    std::array<std::uint8_t, 4> bytes{};
    // inet_pton returns 1 only for a well-formed address. Stopping here keeps a mistyped row from
    // being classified by its zeroed bytes, which would read as 0.0.0.0.
    ASSERT_EQ(inet_pton(AF_INET, c.address.c_str(), bytes.data()), 1) << c.address;
    EXPECT_EQ(ipv4_range(bytes), c.range) << c.address;
  } else {
    std::array<std::uint8_t, 16> bytes{};
    ASSERT_EQ(inet_pton(AF_INET6, c.address.c_str(), bytes.data()), 1) << c.address;
    EXPECT_EQ(ipv6_range(bytes), c.range) << c.address;
  }
}

// "1::1" ends in 1 like the loopback address but has a nonzero byte earlier. "febf" and "fec0"
// straddle the link-local mask: 0xBF & 0xC0 is 0x80, while 0xC0 & 0xC0 is 0xC0.
const RangeCase k_ip_range_cases[] = {
    // Each range at its edges, and the first address past it.
    {"0.0.0.0", IpRange::unspecified},
    {"0.255.255.255", IpRange::unspecified},
    {"1.0.0.0", IpRange::global},
    {"127.0.0.1", IpRange::loopback},
    {"127.255.255.255", IpRange::loopback},
    {"128.0.0.0", IpRange::global},
    {"10.0.0.0", IpRange::private_use},
    {"10.255.255.255", IpRange::private_use},
    {"11.0.0.0", IpRange::global},
    {"172.15.255.255", IpRange::global},
    {"172.16.0.0", IpRange::private_use},
    {"172.31.255.255", IpRange::private_use},
    {"172.32.0.0", IpRange::global},
    {"192.167.255.255", IpRange::global},
    {"192.168.0.1", IpRange::private_use},
    {"192.168.255.255", IpRange::private_use},
    {"192.169.0.0", IpRange::global},
    {"169.253.255.255", IpRange::global},
    {"169.254.3.4", IpRange::link_local},
    {"169.255.0.0", IpRange::global},
    {"100.63.255.255", IpRange::global},
    {"100.64.0.1", IpRange::shared},
    {"100.127.255.255", IpRange::shared},
    {"100.128.0.1", IpRange::global},
    {"8.8.8.8", IpRange::global},
    {"::", IpRange::unspecified},
    {"::1", IpRange::loopback},
    {"::2", IpRange::global},
    {"1::1", IpRange::global},
    {"fc00::", IpRange::private_use},
    {"fd12::1", IpRange::private_use},
    {"fbff:ffff::", IpRange::global},
    {"fe00::", IpRange::global},
    {"fe80::1", IpRange::link_local},
    {"febf:ffff::", IpRange::link_local},
    {"fec0::", IpRange::global},
    {"2001:db8::1", IpRange::global},
};
INSTANTIATE_TEST_SUITE_P(Cases, IpRanges, ::testing::ValuesIn(k_ip_range_cases));

}  // namespace
}  // namespace montaro::base
