/*
 * Checks trimming, the length limit and the title cut, with tables of cases that sit right at the
 * limits. Letters that take two bytes in UTF-8 show that characters are counted, not bytes.
 */
#include "app/review/workflow/note_text.hpp"

#include <gtest/gtest.h>

namespace montaro::review {
namespace {

// Joins the unit to itself so that long inputs can be written by their length.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(NoteText, TrimsAndCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> kept;  // none: refused with `refusal`
    const char* refusal = "";
  };
  // 2000 times "é" is 4000 bytes and still passes. With white space around it the input is 2003
  // characters long, yet it passes too, because only what is left after trimming counts.
  const Case cases[] = {
      {"spaces and line feeds only", " \n\t \r\n ", std::nullopt, "Write something first."},
      {"empty", "", std::nullopt, "Write something first."},
      {"no-break and ideographic spaces only", "\u00a0\u3000", std::nullopt,
       "Write something first."},
      {"white space around", " \n hello \u2003", "hello"},
      {"inner white space stays", "a \n b", "a \n b"},
      {"2000 two-byte letters", repeat("é", 2000), repeat("é", 2000)},
      {"2000 letters with white space around", "  " + repeat("é", 2000) + "\n", repeat("é", 2000)},
      {"2001 letters", repeat("é", 2001), std::nullopt, "Keep it under 2000 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_note_text(c.text);
    // A case with a kept text expects success; one without expects the exact refusal.
    if (c.kept) {
      ASSERT_TRUE(checked) << checked.error().full_text();
      EXPECT_EQ(*checked, *c.kept);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().full_text(), c.refusal);
    }
  }
}

TEST(NoteText, FirstLineTitle) {
  const std::string sixty = repeat("ü", 60);
  struct Case {
    const char* name;
    std::string text, title;
  };
  // Sixty "ü" are 120 bytes but stay whole. One character more drops the "x" and adds the
  // ellipsis, so a cut title is 61 characters long. In the last case the first line alone has 62
  // characters, and "next" plays no part.
  const Case cases[] = {
      {"empty", "", ""},
      {"one line", "Fix the grade", "Fix the grade"},
      {"first of many", "First\nsecond\nthird", "First"},
      {"carriage return before the line feed", "First\r\nsecond", "First"},
      {"a lone carriage return stays", "First\rsecond", "First\rsecond"},
      {"not trimmed", "  spaced  \nx", "  spaced  "},
      {"60 characters", sixty, sixty},
      {"61 characters", sixty + "x", sixty + "…"},
      {"long first line of two", sixty + "yz\nnext", sixty + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_line_title(c.text), c.title);
  }
}

}  // namespace
}  // namespace montaro::review
