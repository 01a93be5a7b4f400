#include "base/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::base {
namespace {

struct QuoteCase {
  std::string text;
  std::string quoted;
};

class DebugQuoted : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(DebugQuoted, EscapesWhatWouldHide) { EXPECT_EQ(debug_quoted(GetParam().text), GetParam().quoted); }

const QuoteCase k_debug_quote_cases[] = {
    {"", R"("")"},
    {"plain text", R"("plain text")"},
    {"it's", R"("it's")"},
    {R"(a\b"c)", R"("a\\b\"c")"},
    {"\t\r\n", R"("\t\r\n")"},
    {std::string(1, '\0'), R"("\0")"},
    // Other control characters, C0, DEL and C1.
    {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
    {"\xc2\x80\xc2\x9f", R"("\u{80}\u{9f}")"},
    // Printable text outside ASCII stays as it is.
    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0\""},
    // Invisible format characters: soft hyphen, zero-width space, direction marks and
    // overrides, line and paragraph separators, word joiner, byte order mark, annotation, tags.
    {"\xc2\xad", R"("\u{ad}")"},
    {"\xe2\x80\x8b\xe2\x80\x8f", R"("\u{200b}\u{200f}")"},
    {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},
    {"\xe2\x80\xaa\xe2\x80\xae", R"("\u{202a}\u{202e}")"},
    {"\xe2\x81\xa0\xe2\x81\xaf", R"("\u{2060}\u{206f}")"},
    {"\xef\xbb\xbf", R"("\u{feff}")"},
    {"\xef\xbf\xb9\xef\xbf\xbb", R"("\u{fff9}\u{fffb}")"},
    {"\xf3\xa0\x80\x80\xf3\xa0\x81\xbf", R"("\u{e0000}\u{e007f}")"},
    // Neighbours of those ranges are printable.
    {"\xe2\x80\x8a\xe2\x80\xaf\xef\xbf\xbc", "\"\xe2\x80\x8a\xe2\x80\xaf\xef\xbf\xbc\""},
    // Bytes that start no well-formed sequence: one escape each.
    {"a\xff" "b", R"("a\u{fffd}b")"},
    {"\xe2\x82", R"("\u{fffd}\u{fffd}")"},
    {"\xed\xa0\x80", R"("\u{fffd}\u{fffd}\u{fffd}")"},
};
INSTANTIATE_TEST_SUITE_P(Cases, DebugQuoted, ::testing::ValuesIn(k_debug_quote_cases));

}  // namespace
}  // namespace montaro::base
