#include "base/base32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace montaro::base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Base32Case {
  std::vector<std::uint8_t> bytes;
  std::size_t group;
  std::string expected;
};

class Base32Encode : public testing::TestWithParam<Base32Case> {};

TEST_P(Base32Encode, Encodes) {
  const Base32Case& c = GetParam();
  EXPECT_EQ(base32_encode(c.bytes, c.group), c.expected);
}

const Base32Case k_cases[] = {
    // RFC 4648 vectors without their padding.
    {bytes_of(""), 0, ""},
    {bytes_of("f"), 0, "MY"},
    {bytes_of("fo"), 0, "MZXQ"},
    {bytes_of("foo"), 0, "MZXW6"},
    {bytes_of("foob"), 0, "MZXW6YQ"},
    {bytes_of("fooba"), 0, "MZXW6YTB"},
    {bytes_of("foobar"), 0, "MZXW6YTBOI"},
    // Every bit set: the spare bits of the last character are zero ("7" would be all ones).
    {std::vector<std::uint8_t>(1, 0xFF), 0, "74"},
    {std::vector<std::uint8_t>(5, 0xFF), 0, "77777777"},
    // Groups: a separator between runs, none at the ends, none for a single run.
    {bytes_of(""), 4, ""},
    {bytes_of("f"), 4, "MY"},
    {bytes_of("fo"), 4, "MZXQ"},
    {bytes_of("foo"), 4, "MZXW-6"},
    {bytes_of("foobar"), 4, "MZXW-6YTB-OI"},
    {bytes_of("fooba"), 4, "MZXW-6YTB"},
    {bytes_of("foobar"), 1, "M-Z-X-W-6-Y-T-B-O-I"},
    {std::vector<std::uint8_t>(20, 0), 4, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Base32Encode, testing::ValuesIn(k_cases));

TEST(Base32Encode, OtherSeparator) {
  EXPECT_EQ(base32_encode(bytes_of("foobar"), 5, ' '), "MZXW6 YTBOI");
}

}  // namespace
}  // namespace montaro::base
