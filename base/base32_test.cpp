#include "base/base32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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

class Base32Encode : public ::testing::TestWithParam<Base32Case> {};

TEST_P(Base32Encode, Encodes) {
  const Base32Case& c = GetParam();
  EXPECT_EQ(base32_encode(c.bytes, c.group), c.expected);
}

const Base32Case k_base32_cases[] = {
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
INSTANTIATE_TEST_SUITE_P(Cases, Base32Encode, ::testing::ValuesIn(k_base32_cases));

TEST(Base32Encode, OtherSeparator) {
  EXPECT_EQ(base32_encode(bytes_of("foobar"), 5, ' '), "MZXW6 YTBOI");
}

TEST(Base32Encode, LowerCase) {
  EXPECT_EQ(base32_encode_lower(bytes_of("foobar")), "mzxw6ytboi");
  EXPECT_EQ(base32_encode_lower(std::vector<std::uint8_t>(5, 0xFF)), "77777777");
}

struct Base32DecodeCase {
  std::string text;
  std::optional<std::string> bytes;  // none: refused
  Base32Fault::Kind kind = Base32Fault::Kind::character;
  std::size_t at = 0;
};

class Base32Decode : public ::testing::TestWithParam<Base32DecodeCase> {};

TEST_P(Base32Decode, DecodesOrRefuses) {
  const Base32DecodeCase& c = GetParam();
  auto decoded = base32_decode(c.text);
  ASSERT_EQ(decoded.ok(), c.bytes.has_value());
  if (c.bytes) {
    EXPECT_EQ(*decoded, bytes_of(*c.bytes));
    EXPECT_EQ(base32_encode(*decoded), [&] {
      std::string upper = c.text;
      for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
      return upper;
    }());
  } else {
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_EQ(decoded.error().at, c.at);
  }
}

using Kind = Base32Fault::Kind;
const Base32DecodeCase k_base32_decode_cases[] = {
    {"", ""},
    {"MY", "f"},
    {"MZXQ", "fo"},
    {"MZXW6", "foo"},
    {"MZXW6YQ", "foob"},
    {"MZXW6YTB", "fooba"},
    {"MZXW6YTBOI", "foobar"},
    // Either case, mixed too.
    {"mzxw6ytboi", "foobar"},
    {"mZxW6yTbOi", "foobar"},
    {"74", "\xFF"},
    // Outside the alphabet: the first such character, before any length fault.
    {"MZXW1", std::nullopt, Kind::character, 4},
    {"MZ=W6", std::nullopt, Kind::character, 2},
    {"MY==", std::nullopt, Kind::character, 2},
    {"M Y", std::nullopt, Kind::character, 1},
    {"!", std::nullopt, Kind::character, 0},
    {"MZXW6YTB\x80", std::nullopt, Kind::character, 8},
    // Lengths no bytes encode to: 1, 3 and 6 characters past a whole group.
    {"M", std::nullopt, Kind::length, 1},
    {"MZX", std::nullopt, Kind::length, 3},
    {"MZXW6Y", std::nullopt, Kind::length, 6},
    {"MZXW6YTBO", std::nullopt, Kind::length, 9},
    // Spare bits of the last character set: "75" would stand for 0xFF with a bit to spare.
    {"75", std::nullopt, Kind::length, 2},
    {"MZ", std::nullopt, Kind::length, 2},
    {"MZXW7", std::nullopt, Kind::length, 5},
};
INSTANTIATE_TEST_SUITE_P(Cases, Base32Decode, ::testing::ValuesIn(k_base32_decode_cases));

TEST(Base32Decode, IntoMemoryOfTheCallers) {
  std::vector<std::uint8_t> out(base32_decoded_size(32));
  ASSERT_EQ(out.size(), 20u);
  ASSERT_TRUE(base32_decode_into(std::string(32, 'A'), out).ok());
  EXPECT_EQ(out, std::vector<std::uint8_t>(20, 0));
  auto refused = base32_decode_into("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", out);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().at, 31u);
}

}  // namespace
}  // namespace montaro::base
