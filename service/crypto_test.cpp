/*
 * Checks the hashes, one-time codes and base32 against published vectors, and the comparison and
 * random helpers by their properties. Both one-time code tests call `hotp` with the same ASCII
 * key, one with counters taken from times and one with plain counters. The base32 test encodes
 * with the base library and decodes with the service's own function, so the two must agree.
 */
#include "service/crypto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/base32.hpp"

namespace montaro::service {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// RFC 6238 appendix B, the HMAC-SHA1 rows: the seed is the ASCII text "12345678901234567890".
TEST(Totp, MatchesRfc6238Vectors) {
  struct Case {
    std::uint64_t time;
    const char* code;
  };
  const Case cases[] = {{59, "94287082"},         {1111111109, "07081804"},
                        {1111111111, "14050471"}, {1234567890, "89005924"},
                        {2000000000, "69279037"}, {20000000000, "65353130"}};
  const Bytes key = bytes_of("12345678901234567890");
  for (const Case& c : cases) {
    // Time 59 falls in step 59 / 30 = 1, and the last six digits of its code, 287082, are the
    // six-digit code for counter 1 in the next test.
    EXPECT_EQ(hotp(key, c.time / 30, 8), c.code) << c.time;
  }
}

// RFC 4226 appendix D: six digits, counters 0 to 9.
TEST(Totp, MatchesRfc4226Vectors) {
  const char* codes[] = {"755224", "287082", "359152", "969429", "338314",
                         "254676", "287922", "162583", "399871", "520489"};
  const Bytes key = bytes_of("12345678901234567890");
  for (std::uint64_t i = 0; i < 10; ++i) EXPECT_EQ(hotp(key, i, 6), codes[i]) << i;
}

TEST(Base32, MatchesRfc4648VectorsWithoutPadding) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},
                        {"f", "MY"},
                        {"fo", "MZXQ"},
                        {"foo", "MZXW6"},
                        {"foob", "MZXW6YQ"},
                        {"fooba", "MZXW6YTB"},
                        {"foobar", "MZXW6YTBOI"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base::base32_encode(bytes_of(c.plain)), c.encoded);
    auto decoded = base32_decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytes_of(c.plain));
  }
  // Lower case, grouping spaces and padding must not change the decoded bytes.
  EXPECT_EQ(base32_decode("mzxw 6ytb oi=="), bytes_of("foobar"));
  // Five characters is a valid length, as "MZXW6" shows, so it is the digit 1, absent from the
  // base32 alphabet, that gets this refused.
  EXPECT_FALSE(base32_decode("MZXW1").has_value());
}

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("123456", "123456"));
  // Only the last byte differs, which a comparison that ended early would miss.
  EXPECT_FALSE(constant_time_equal("123456", "123457"));
  EXPECT_FALSE(constant_time_equal("12345", "123456"));
  EXPECT_FALSE(constant_time_equal("", "1"));
}

TEST(Sha256, HashesKnownText) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Random, DrawsOnlyFromTheAlphabet) {
  std::string digits = random_digits(200);
  ASSERT_EQ(digits.size(), 200u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
  std::string token = random_token();
  // 32 random bytes take two hex characters each.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, random_token());
}

}  // namespace
}  // namespace montaro::service
