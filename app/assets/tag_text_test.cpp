// Typed tag texts made into tags, and the automatic tag of a file name or path.

#include "app/assets/tag_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace montaro::assets {
namespace {

// Each row gives the typed text and the tag expected, with no value meaning a refusal. The length
// limit is met from both sides, at forty and forty-one characters.
TEST(CleanTag, Cases) {
  // Eighty bytes but forty code points: a limit counted in bytes would refuse it.
  const std::string forty_non_ascii = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xc3\xa9";  // é, two bytes each
    return s;
  }();
  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> tag;
  };
  // Some literals are split after a byte escape because the next letter is a hex digit: "\x80b"
  // would be read as one longer escape.
  const Case cases[] = {
      {"commas and spaces", " b-roll ,, interview ", "b-roll interview"},
      {"case kept", "Interview", "Interview"},
      {"a comma alone splits nothing", "a,b", "a b"},
      {"tabs and line ends", "a\t\n\r\v\fb", "a b"},
      {"Unicode spaces",
       "a\xc2\xa0\xe3\x80\x80"
       "b\xe2\x80\xaf"
       "c\xc2\x85",
       "a b c"},
      {"empty", "", std::nullopt},
      {"only spaces and commas", " , \t,", std::nullopt},
      {"forty ASCII letters", std::string(40, 'x'), std::string(40, 'x')},
      {"forty-one ASCII letters", std::string(41, 'x'), std::nullopt},
      {"forty letters of two bytes", forty_non_ascii, forty_non_ascii},
      {"forty after the spaces go", "  " + std::string(40, 'y') + " , ", std::string(40, 'y')},
      {"a control character",
       std::string("a\x01"
                   "b"),
       std::nullopt},
      {"DEL", "a\x7f", std::nullopt},
      {"a C1 control", "a\xc2\x9b", std::nullopt},
      {"ill-formed UTF-8", "a\xc3", std::nullopt},
      {"just past the C1 controls", "a\xc2\xa1", "a\xc2\xa1"},
  };
  for (const Case& c : cases) {
    // Puts the row's name in a failure message, as the rows share one check.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_tag(c.typed), c.tag);
  }
}

TEST(AutoTag, Cases) {
  struct Case {
    const char* text;
    std::optional<std::string> tag;
  };
  // An extension is taken whole or not at all: "odd.t-x" gives none rather than "t", and eleven
  // letters are not cut to ten.
  const Case cases[] = {
      {"A001.MOV", "mov"},
      {"clip.final.Mp4", "mp4"},
      {"Day1/A001.wav", "wav"},
      {"clips/.notes", "notes"},  // a leading dot inside a folder still counts
      {".notes", std::nullopt},   // but not at the very start
      {"README", std::nullopt},
      {"trailing.", std::nullopt},
      {"ten.abcdefghij", "abcdefghij"},
      {"eleven.abcdefghijk", std::nullopt},
      {"v1.2/README", std::nullopt},  // a dot in a folder name
      {"odd.t-x", std::nullopt},
      {"odd.t x", std::nullopt},
      {"odd.\xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(auto_tag(c.text), c.tag);
  }
}

TEST(AutoTagFirst, PutsTheAutomaticTagFirstOnce) {
  using List = std::vector<std::string>;
  // "mov" moves from the middle to the front, and the others keep their order.
  EXPECT_EQ(auto_tag_first("mov", List{"a", "mov", "z"}), (List{"mov", "a", "z"}));
  EXPECT_EQ(auto_tag_first("mov", List{"a"}), (List{"mov", "a"}));
  EXPECT_EQ(auto_tag_first("mov", List{}), (List{"mov"}));
  // With no automatic tag the list isn't sorted either: "b" stays before "a".
  EXPECT_EQ(auto_tag_first(std::nullopt, List{"b", "a"}), (List{"b", "a"}));
}

}  // namespace
}  // namespace montaro::assets
