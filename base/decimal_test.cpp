/*
 * Checks `parse_decimal` with a table of accepted and refused texts, mostly at the edges of the
 * signed 64-bit range and around signs and stray characters.
 */
#include "base/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace montaro::base {
namespace {

TEST(ParseDecimal, Cases) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // Leading zeros don't count against the range, so a long text can still be INT64_MAX. The text
  // with a NUL is given its length of 3, because a plain literal would end at the NUL and read as
  // a valid "4".
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"+9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775807", INT64_MIN + 1},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"00000000000000000000009223372036854775807", INT64_MAX},
      {"12345678901234567890", std::nullopt},  // 20 digits
      {"99999999999999999999", std::nullopt},  // wraps an unsigned 64-bit value
      {" 42", std::nullopt},
      {"4 2", std::nullopt},
      {"42 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"5-", std::nullopt},
      {std::string("4\0002", 3), std::nullopt},  // a NUL inside
      {"\u0664\u0662", std::nullopt},            // digits, but not ASCII ones
  };
  for (const auto& c : cases) {
    // An empty optional equals only another empty one, so a refusal can't pass for a parsed 0.
    EXPECT_EQ(parse_decimal(c.text), c.expected) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace montaro::base
