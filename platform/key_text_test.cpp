/*
 * Feeds key_display_name two tables, one of texts it must take and one of texts it must refuse,
 * and compares whole results, not fragments. Each row's text is put on the trace, so a failure
 * names the row it came from.
 */
#include <gtest/gtest.h>

#include "platform/key_text.hpp"

namespace montaro::platform {
namespace {

// `modifiers` is the sum of the bits Alt 1, Control 2, Shift 4 and Win 8, so 3 is Ctrl+Alt and 6
// is Ctrl+Shift.
struct Accepted {
  const char* text;
  std::uint32_t modifiers;
  std::uint32_t virtual_key;
  const char* display;
};

TEST(KeyText, AcceptedTextsGiveTheirKeyAndOneDisplayForm) {
  // Repeats and synonyms must not add up: "meta+shift+win+windows+7" sets the Win bit three times
  // and still gives 8 + 4 = 12.
  const Accepted cases[] = {
      {"ctrl + alt + f9", 3, 0x78, "Ctrl+Alt+F9"},
      {" CONTROL+ALT+F9 ", 3, 0x78, "Ctrl+Alt+F9"},
      {"Alt+Ctrl+F9", 3, 0x78, "Ctrl+Alt+F9"},
      {"control+alt+F9", 3, 0x78, "Ctrl+Alt+F9"},
      {"control + shift + k", 6, 0x4B, "Ctrl+Shift+K"},
      {"Ctrl+Ctrl++alt+F1", 3, 0x70, "Ctrl+Alt+F1"},
      {"meta+shift+win+windows+7", 12, 0x37, "Shift+Win+7"},
      {"Ctrl+Num+", 2, 0x6B, "Ctrl+Num+"},
      {"ctrl+NUM+", 2, 0x6B, "Ctrl+Num+"},
      {"Ctrl+Num5", 2, 0x65, "Ctrl+Num5"},
      {"Alt+num*", 1, 0x6A, "Alt+Num*"},
      {"Alt+Num-", 1, 0x6D, "Alt+Num-"},
      {"Alt+Num.", 1, 0x6E, "Alt+Num."},
      {"Alt+Num/", 1, 0x6F, "Alt+Num/"},
      {"F13", 0, 0x7C, "F13"},
      {"Shift+F24", 4, 0x87, "Shift+F24"},
      {"pause", 0, 0x13, "Pause"},
      {"SCROLLLOCK", 0, 0x91, "ScrollLock"},
      {"ctrl+pageup", 2, 0x21, "Ctrl+PageUp"},
      {"Win+space", 8, 0x20, "Win+Space"},
      {"Ctrl+Delete", 2, 0x2E, "Ctrl+Delete"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = key_display_name(c.text);
    // Fatal, because the lines below read the parsed value.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->virtual_key, c.virtual_key);
    EXPECT_EQ(parsed->display, c.display);
    // The display form reads back as itself.
    EXPECT_EQ(key_display_name(parsed->display).value(), parsed.value());
  }
}

TEST(KeyText, RefusedTextsSayWhatIsWrong) {
  // The sentences are compared in full, so a change of wording in the parser has to be made here
  // as well.
  const std::string unusable =
      " as a key. Use a letter, a number, F1–F24, the number pad or the arrow keys.";
  const std::string alone =
      ": on its own it would stop working for typing. F13–F24 work on their own, and most macro "
      "pads "
      "can send them.";
  // "Num+" is a known key lacking a modifier, so it gets the advice to add one, while "Ctrl+Num"
  // names no key at all. "Ctrl+" leaves an empty key name, hence the two spaces in a row in its
  // sentence.
  const std::pair<const char*, std::string> cases[] = {
      {"Ctrl+Num,", "Montaro can't use Num," + unusable},
      {"K", "Add Ctrl or Alt to K" + alone},
      {"Shift+K", "Add Ctrl or Alt to K" + alone},
      {"Num+", "Add Ctrl or Alt to Num+" + alone},
      {"Ctrl+F25", "Montaro can't use F25" + unusable},
      {"Ctrl+F0", "Montaro can't use F0" + unusable},
      {"Ctrl+F01", "Montaro can't use F01" + unusable},
      {"Ctrl+F05", "Montaro can't use F05" + unusable},
      {"Ctrl+Esc", "Montaro can't use Esc" + unusable},
      {"Ctrl+PgUp", "Montaro can't use PgUp" + unusable},
      {"Ctrl+ Enter ", "Montaro can't use Enter" + unusable},
      {"Ctrl+", "Montaro can't use " + unusable},
      {"", "Montaro can't use " + unusable},
      {"Ctrl+Num", "Montaro can't use Num" + unusable},
      {"Fn+K", "Montaro doesn't know the key Fn."},
      {" cmd +F9", "Montaro doesn't know the key cmd."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto parsed = key_display_name(text);
    // The streamed display is read only when the assertion fails, which is just when there is a
    // value to read.
    ASSERT_FALSE(parsed.ok()) << parsed->display;
    EXPECT_EQ(parsed.error(), message);
  }
}

}  // namespace
}  // namespace montaro::platform
