#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"

namespace montaro::base {
namespace {

struct RedactCase {
  std::string input;
  std::string expected;
};

class RedactAddresses : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactAddresses, ReplacesEveryAddressAndNothingElse) {
  const RedactCase& c = GetParam();
  EXPECT_EQ(redact_addresses(c.input), c.expected) << "input: " << c.input;
}

const RedactCase k_redact_cases[] = {
    {"Can't connect to 192.168.1.20:443 (refused)", "Can't connect to [address] (refused)"},
    // No digit after the colon, so the colon stays.
    {"host 10.0.0.1: timed out", "host [address]: timed out"},
    // Four dots in the run, and every later start inside it fails the group rule.
    {"reached 10.0.0.1.", "reached 10.0.0.1."},
    // Only the run that starts at 5 holds exactly three dots.
    {"1.2.3.4.5.6.7.8", "1.2.3.4.[address]"},
    {"v1.2.3.4, build1.2.3.4, 1.2.3", "v1.2.3.4, build1.2.3.4, 1.2.3"},
    {"1.2.3.4abc", "[address]abc"},
    {"999.0.0.1", "[address]"},
    {"1234.0.0.1", "1234.0.0.1"},
    {"[::1]:443", "[address]"},
    {"[fe80::1%12]", "[address]"},
    {"[::ffff:10.0.0.1]", "[address]"},
    // The colon after the bracket is taken even without digits.
    {"[::1]: refused", "[address] refused"},
    {"[]", "[]"},
    // No colon inside the brackets; the IPv4 rule matches inside.
    {"[1.2.3.4]", "[[address]]"},
    {"[12:30]", "[address]"},
    {"fe80::1", "[address]"},
    {"fd00:1:2::9", "[address]"},
    {"aa:bb:cc:dd:ee:ff", "[address]"},
    {"12:30:45:10", "[address]"},
    {"fe80::1, fd00:1:2::9, aa:bb:cc:dd:ee:ff, 12:30:45:10",
     "[address], [address], [address], [address]"},
    // Two colons and no double colon.
    {"12:30:45", "12:30:45"},
    // Starts with a colon.
    {"::1", "::1"},
    // A triple colon; a part longer than four.
    {"a:::b", "a:::b"},
    {"deadbeef::1", "deadbeef::1"},
    {"url localhost:80/x", "url [address]/x"},
    {"localhost:", "[address]"},
    {"Localhost:80, localhost 80", "Localhost:80, localhost 80"},
    {"", ""},
    // Characters around an address are characters, not bytes.
    {"é192.168.0.1é", "é[address]é"},
    {"→[::1]:80←", "→[address]←"},
    {"日fe80::1", "日[address]"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RedactAddresses, ::testing::ValuesIn(k_redact_cases));

TEST(RedactAddressesText, WithoutAddressesComesBackEqual) {
  const std::string texts[] = {
      "Ünïcödé ✓ 日本語 — at 12:30, v1.2.3, 🙂 “quoted” text",
      "Не удалось открыть файл «проект.drp»",
      std::string("bytes that are not UTF-8: \xff\xfe \xc3 end"),
  };
  for (const std::string& text : texts) EXPECT_EQ(redact_addresses(text), text);
}

TEST(RedactAddressesText, ManyOpeningBracketsWithoutAClosingOne) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[::1";
  EXPECT_EQ(redact_addresses(text), text);

  // One "]" at the very end: only the last "[" encloses a valid address.
  EXPECT_EQ(redact_addresses(text + "]:9"), text.substr(0, text.size() - 4) + "[address]");
}

TEST(RedactAddressesText, LeavesTheInputUnchanged) {
  const std::string input = "peer 10.1.2.3:7000";
  const std::string copy = input;
  EXPECT_EQ(redact_addresses(input), "peer [address]");
  EXPECT_EQ(input, copy);
}

}  // namespace
}  // namespace montaro::base
