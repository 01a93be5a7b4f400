// Text and colours made safe for a marker file.

#include "app/review/markers/edl_text.hpp"

#include <gtest/gtest.h>

namespace montaro::review {
namespace {

// Each case compares the whole result, so it also fixes how many spaces remain: CR LF leaves two,
// one for each character, and runs are not collapsed.
TEST(EdlText, NothingEndsALineOrAField) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Trimming works on the text after replacement: U+009F is not white space, yet it vanishes at
  // the end of the "del" case because it has become a space first. The NUL case gives its length,
  // 8, since a plain literal would stop at the NUL.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\r\nb", "a  b"},
      {"a|b||c", "a/b//c"},
      {"  \t trimmed \r\n", "trimmed"},
      {"\u3000wide spaces\u00a0", "wide spaces"},
      {std::string("nul\0here", 8), "nul here"},
      {"tab\there\vand\ffeed\x1b[31m", "tab here and feed [31m"},
      {"del\x7f"
       "c1\u0085\u009f",
       "del c1"},
      {"line\u2028para\u2029end", "line para end"},
      {"bad \xff utf-8", "bad \ufffd utf-8"},
      {"\r\n|\r\n", "/"},
      {"", ""},
      {"é – 字 🎬", "é – 字 🎬"},
  };
  for (const Case& c : cases) EXPECT_EQ(edl_text(c.in), c.out) << c.in;
}

TEST(EdlText, ColoursAreTheSixteenNamesElseBlue) {
  for (std::string_view name : k_marker_colours) EXPECT_EQ(marker_colour(name), name);
  struct Case {
    const char* in;
    const char* out;
  };
  // A colour that is still longer than a name after cleaning does not match: "Red|" reads as
  // "Red/" and falls back to Blue.
  const Case cases[] = {
      {" Red ", "Red"},  // made safe first, like every other field
      {"red", "Blue"},  {"RED", "Blue"},    {"", "Blue"},     {"Red\r\n002  001", "Blue"},
      {"Red|", "Blue"}, {"Orange", "Blue"}, {"Redd", "Blue"},
  };
  for (const Case& c : cases) EXPECT_EQ(marker_colour(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace montaro::review
