/*
 * Checks the encoder and the decoder with one table each. Encoding cases are also decoded back, so
 * they test the two functions against each other. Decoding cases run under both readings of a bad
 * escape, which must agree when the text has none.
 */
#include "base/percent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace montaro::base {
namespace {

struct EncodeCase {
  std::string text;
  std::string keep;
  std::string encoded;
};

class PercentEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(PercentEncode, EncodesAllButUnreservedAndKept) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(percent_encode(c.text, c.keep), c.encoded);
  // A kept byte decodes to itself, so the round trip holds as long as `keep` has no '%'. With '%'
  // kept, "%41" would encode to itself and come back as "A".
  EXPECT_EQ(percent_decode(c.encoded), c.text);
}

// The case with "\0" gives its length because a plain literal would end at the NUL. The last row
// keeps one byte of a two-byte character, and only the other is escaped.
const EncodeCase k_encode_cases[] = {
    {"", "", ""},
    {"AZaz09-._~", "", "AZaz09-._~"},
    {"a b/c?d#e%f", "", "a%20b%2Fc%3Fd%23e%25f"},
    {"/a b/%?#", "/", "/a%20b/%25%3F%23"},
    {"ed@example.com", "@", "ed@example.com"},
    {"ed@example.com", "", "ed%40example.com"},
    {"ws:1/x", ":", "ws:1%2Fx"},
    {std::string("\0\x7f\x80\xff", 4), "", "%00%7F%80%FF"},
    {"\xc3\xa9", "", "%C3%A9"},
    // A kept character outside ASCII is a byte like any other.
    {"\xc3\xa9", "\xc3", "\xc3%A9"},
};
INSTANTIATE_TEST_SUITE_P(Cases, PercentEncode, ::testing::ValuesIn(k_encode_cases));

struct PercentDecodeCase {
  std::string text;
  std::optional<std::string> refusing;  // BadEscape::refuse; none: refused
  std::string as_text;                  // BadEscape::as_text
};

class PercentDecode : public ::testing::TestWithParam<PercentDecodeCase> {};

TEST_P(PercentDecode, DecodesEscapes) {
  const PercentDecodeCase& c = GetParam();
  EXPECT_EQ(percent_decode(c.text, BadEscape::refuse), c.refusing);
  // The result is an optional, equal to the string only if it holds one, so this also checks that
  // lenient decoding did not refuse.
  EXPECT_EQ(percent_decode(c.text, BadEscape::as_text), c.as_text);
}

// The rows with a sign would pass a general number parser, but a sign is no hex digit.
const PercentDecodeCase k_percent_decode_cases[] = {
    {"", "", ""},
    {"plain", "plain", "plain"},
    {"a%20b", "a b", "a b"},
    {"%41%4a%4A", "AJJ", "AJJ"},
    {"%ff", "\xff", "\xff"},
    {"%00", std::string(1, '\0'), std::string(1, '\0')},
    {"%2F", "/", "/"},
    // Escapes cut short or with other than two hex digits.
    {"%", std::nullopt, "%"},
    {"%f", std::nullopt, "%f"},
    {"a%2", std::nullopt, "a%2"},
    {"%fg", std::nullopt, "%fg"},
    {"%zz", std::nullopt, "%zz"},
    {"%-1", std::nullopt, "%-1"},
    {"%+1", std::nullopt, "%+1"},
    {"100%", std::nullopt, "100%"},
    // A bad escape's '%' stands alone; what follows it is read afresh.
    {"%%41", std::nullopt, "%A"},
};
INSTANTIATE_TEST_SUITE_P(Cases, PercentDecode, ::testing::ValuesIn(k_percent_decode_cases));

}  // namespace
}  // namespace montaro::base
