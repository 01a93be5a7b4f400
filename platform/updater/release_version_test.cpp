/*
 * Checks the version parser and its ordering with two tables of cases. Each ordering case is
 * parsed and compared in both directions, so a comparison that isn't symmetric fails even when one
 * direction is right. The second table holds texts the parser has to refuse.
 */
#include "platform/updater/release_version.hpp"

#include <gtest/gtest.h>

namespace montaro::platform::updater {
namespace {

struct Order {
  const char* a;
  const char* b;
  int sign;  // of a compared with b
};

class ReleaseVersionOrder : public ::testing::TestWithParam<Order> {};

TEST_P(ReleaseVersionOrder, ComparesAsSemanticVersions) {
  const Order& c = GetParam();
  const auto a = parse_release_version(c.a);
  const auto b = parse_release_version(c.b);
  // Stops the case here, since the lines below dereference both results.
  ASSERT_TRUE(a && b) << c.a << " " << c.b;
  const auto order = *a <=> *b;
  EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.sign) << c.a << " against " << c.b;
  const auto back = *b <=> *a;
  // Swapping the sides must flip the sign; 0 stays 0 for equal versions.
  EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.sign) << c.b << " against " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseVersionOrder,
    ::testing::Values(Order{"0.4.8", "0.4.8", 0}, Order{"0.4.9", "0.4.8", 1},
                      Order{"0.10.0", "0.9.9", 1}, Order{"1.0.0", "0.99.99", 1},
                      Order{"0.4.10", "0.4.9", 1}, Order{"1.0.0-alpha", "1.0.0", -1},
                      Order{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                      Order{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                      Order{"1.0.0-alpha.beta", "1.0.0-beta", -1},
                      Order{"1.0.0-beta.2", "1.0.0-beta.11", -1},
                      Order{"1.0.0-beta.11", "1.0.0-rc.1", -1}, Order{"1.0.0-rc.1", "1.0.0", -1},
                      Order{"1.0.0+build.1", "1.0.0+build.2", 0}, Order{"0.4.9-rc.1", "0.4.8", 1}));

class ReleaseVersionRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(ReleaseVersionRefused, IsNoVersion) {
  EXPECT_FALSE(parse_release_version(GetParam())) << GetParam();
}

// Some cases fail in a less obvious place: "1.2.-3" is cut at the dash, which leaves "1.2." with
// an empty third number, and "99999999999999999999.0.0" has the right shape but its first number
// doesn't fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(Cases, ReleaseVersionRefused,
                         ::testing::Values("", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3",
                                           "1.2.-3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                                           "1.2.3-a_b", " 1.2.3", "1.2.3 ",
                                           "99999999999999999999.0.0", "1.2.x", "latest"));

}  // namespace
}  // namespace montaro::platform::updater
