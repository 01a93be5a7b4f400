/*
 * Checks the base library's UTF-8 repair and trimming, and the ASCII case comparison, against
 * fixed strings.
 */
#include "transcribe/text.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace montaro::transcribe {
namespace {

// The number of EF BF BD groups expected shows how the bytes are split: E6 9D is one part, but ED
// A0 80 is three, because A0 may not follow ED.
TEST(Text, LossyUtf8ReplacesEachMaximalInvalidPart) {
  const struct {
    std::string in;
    std::string out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"Grüße 東京 🎤", "Grüße 東京 🎤", true},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xE6\x9D", "\xEF\xBF\xBD", false},  // a cut-off character
      {"\xF0\x9F\x8E"
       "x",
       "\xEF\xBF\xBD"
       "x",
       false},  // one replacement for the part
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // an overlong form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::lossy_utf8(c.in, base::Lossy::each_maximal_part), c.out) << c.in;
    EXPECT_EQ(base::valid_utf8(c.in), c.valid) << c.in;
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(base::trim_white_space(" \t\n Hello \xE3\x80\x80\xC2\xA0"), "Hello");
  EXPECT_EQ(base::trim_white_space_start("\xE2\x80\x83 word "), "word ");
  EXPECT_EQ(base::trim_white_space_end(" word \xE2\x80\xA8"), " word");
  EXPECT_EQ(base::trim_white_space("   "), "");
  // An ill-formed byte isn't white space, so it stays while the blank after it goes.
  EXPECT_EQ(base::trim_white_space("\xff "), "\xff");
}

TEST(Text, AsciiCaseIsIgnoredAndNothingElse) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Thank you.", "thank YOU."));
  // Both spellings have the same number of bytes, so this is decided by comparing them; the next
  // case is decided by length.
  EXPECT_FALSE(equal_ignoring_ascii_case("Über", "über"));
  EXPECT_FALSE(equal_ignoring_ascii_case("a", "a "));
}

}  // namespace
}  // namespace montaro::transcribe
