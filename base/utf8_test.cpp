#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace montaro::base {
namespace {

constexpr std::string_view k_fffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += k_fffd;
  return out;
}

struct Utf8DecodeCase {
  std::string text;
  std::optional<std::size_t> first_invalid;
  std::string lossy_each_byte;
  std::string lossy_each_part;
};

class Utf8Decode : public ::testing::TestWithParam<Utf8DecodeCase> {};

TEST_P(Utf8Decode, ValidatesAndReplaces) {
  const Utf8DecodeCase& c = GetParam();
  EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid);
  EXPECT_EQ(valid_utf8(c.text), !c.first_invalid.has_value());
  EXPECT_EQ(lossy_utf8(c.text, Lossy::each_byte), c.lossy_each_byte);
  EXPECT_EQ(lossy_utf8(c.text, Lossy::each_maximal_part), c.lossy_each_part);
}

const Utf8DecodeCase k_utf8_decode_cases[] = {
    {"", std::nullopt, "", ""},
    {"plain", std::nullopt, "plain", "plain"},
    // The longest form of each length, and the edges of the code space.
    {"\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::nullopt,
     "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
    {"\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", std::nullopt, "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80",
     "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
    {"\xED\x9F\xBF\xEE\x80\x80", std::nullopt, "\xED\x9F\xBF\xEE\x80\x80",
     "\xED\x9F\xBF\xEE\x80\x80"},
    // Overlong forms.
    {"a\xC0\x80", 1, "a" + fffd(2), "a" + fffd(2)},
    {"a\xC1\xBF", 1, "a" + fffd(2), "a" + fffd(2)},
    {"\xE0\x80\x80", 0, fffd(3), fffd(3)},
    {"\xF0\x8F\xBF\xBF", 0, fffd(4), fffd(4)},
    // Surrogates and values past U+10FFFF.
    {"\xED\xA0\x80", 0, fffd(3), fffd(3)},
    {"\xED\xBF\xBF", 0, fffd(3), fffd(3)},
    {"\xF4\x90\x80\x80", 0, fffd(4), fffd(4)},
    {"\xF5\x80\x80\x80", 0, fffd(4), fffd(4)},
    {"\xFF", 0, fffd(1), fffd(1)},
    // A stray continuation byte.
    {"ab\x80", 2, "ab" + fffd(1), "ab" + fffd(1)},
    // Cut short: one replacement for the whole start, or one a byte.
    {"x\xE2\x82", 1, "x" + fffd(2), "x" + fffd(1)},
    {"\xF0\x9F\x98", 0, fffd(3), fffd(1)},
    {"\xF0\x9F\x98z", 0, fffd(3) + "z", fffd(1) + "z"},
    {"\xE2\x82\xE2\x82\xAC", 0, fffd(2) + "\xE2\x82\xAC", fffd(1) + "\xE2\x82\xAC"},
    // An embedded NUL is well-formed.
    {std::string("a\0b", 3), std::nullopt, std::string("a\0b", 3), std::string("a\0b", 3)},
};
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode, ::testing::ValuesIn(k_utf8_decode_cases));

TEST(Utf8Step, CodePointsAndLengths) {
  struct Case {
    std::string text;
    char32_t code;
    std::size_t length;
    std::size_t invalid;
  };
  const Case cases[] = {
      {"A", U'A', 1, 0},
      {"\xC3\xA9", U'\u00E9', 2, 0},
      {"\xE2\x82\xAC", U'\u20AC', 3, 0},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, 0},
      {"\xE2\x82", 0, 0, 2},
      {"\xE2(", 0, 0, 1},
      {"\x80", 0, 0, 1},
      {"\xE0\x9F\x80", 0, 0, 1},  // the second byte already makes it overlong
  };
  for (const Case& c : cases) {
    const Utf8Step step = utf8_step(c.text, 0);
    EXPECT_EQ(step.length, c.length) << c.text;
    EXPECT_EQ(step.invalid, c.invalid) << c.text;
    if (c.length > 0) {
      EXPECT_EQ(step.code, c.code) << c.text;
    }
  }
}

struct TrimCase {
  std::string text;
  std::string start;
  std::string end;
  std::string both;
};

class Utf8Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Utf8Trim, RemovesUnicodeWhiteSpace) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim_white_space_start(c.text), c.start);
  EXPECT_EQ(trim_white_space_end(c.text), c.end);
  EXPECT_EQ(trim_white_space(c.text), c.both);
}

const TrimCase k_trim_cases[] = {
    {"", "", "", ""},
    {" \t\r\n\v\f", "", "", ""},
    {" a b ", "a b ", " a b", "a b"},
    // NBSP, NEL, ideographic space, line separator, EN QUAD.
    {"\xC2\xA0\xC2\x85x\xE3\x80\x80\xE2\x80\xA8\xE2\x80\x80",
     "x\xE3\x80\x80\xE2\x80\xA8\xE2\x80\x80", "\xC2\xA0\xC2\x85x", "x"},
    // Zero width space and the byte order mark are no white space.
    {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
     "\xE2\x80\x8Bx\xEF\xBB\xBF"},
    // Ill-formed bytes stop the trim, even next to white space.
    {" \xFF ", "\xFF ", " \xFF", "\xFF"},
    {"a\xE2\x80 ", "a\xE2\x80 ", "a\xE2\x80", "a\xE2\x80"},
    {"\x80\xE2\x80\x80", "\x80\xE2\x80\x80", "\x80", "\x80"},
    {"\xE2\x80\x80\x80", "\x80", "\xE2\x80\x80\x80", "\x80"},
    // An overlong space is not a space.
    {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Trim, ::testing::ValuesIn(k_trim_cases));

}  // namespace
}  // namespace montaro::base
