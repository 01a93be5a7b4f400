#include <gtest/gtest.h>

#include "app/core/helpers.hpp"

namespace montaro::core {
namespace {

struct NameCase {
  std::string input;
  std::string expected;
};

TEST(SafeFileName, Table) {
  const std::string a79(79, 'a');
  const NameCase cases[] = {
      {"Day 1: interviews", "Day 1- interviews"},
      {"a/b\\c", "a-b-c"},
      {"\tname", "-name"},  // the tab becomes "-" before trimming
      {"trailing dots...", "trailing dots"},
      {" . .. . ", "Untitled"},
      // Never a name that leads elsewhere as one path component.
      {".", "Untitled"},
      {"..", "Untitled"},
      {"../..", "..-"},
      {"../etc", "..-etc"},
      {"a/../b", "a-..-b"},
      {"/", "-"},
      {"", "Untitled"},
      {"con", "con_"},
      {"CON.txt", "CON.txt_"},
      {"COM10", "COM10"},
      {"LPT0.log", "LPT0.log_"},
      {"conference", "conference"},
      {".hidden", ".hidden"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {a79 + " bbbbbbbbbb", a79},  // the 80th character, a space, goes after the cut
      {"Caf\u00e9 \u00e4", "Caf\u00e9 \u00e4"},
      // More of the rules.
      {"<>:\"/\\|?*", "---------"},
      {"a\177b\u0085c", "a-b-c"},      // DEL and a C1 control
      {"\u3000 name \u00a0", "name"},  // Unicode white space trimmed at both ends
      {"name. . .", "name"},
      {"nul", "nul_"},
      {"Aux.tar.gz", "Aux.tar.gz_"},
      {"prn ", "prn_"},
      {"com9", "com9_"},
      {"lpt", "lpt"},
      {"COM", "COM"},
      {"COMX", "COMX"},
      {"con-1", "con-1"},
      {"\u00e9" + std::string(79, 'b') + "cc",
       "\u00e9" + std::string(79, 'b')},  // characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(SafeFileName, CountsUnicodeScalarValues) {
  std::string umlauts;
  for (int i = 0; i < 90; ++i) umlauts += "\u00e4";
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "\u00e4";
  EXPECT_EQ(safe_file_name(umlauts), expected);
  std::string emoji;
  for (int i = 0; i < 81; ++i) emoji += "\U0001F600";
  EXPECT_EQ(safe_file_name(emoji).size(), 80u * 4);
}

TEST(FileNameText, WindowsPaths) {
  const NameCase cases[] = {
      {"C:\\Media\\clip.mov", "clip.mov"},
      {"C:/Media/clip.mov", "clip.mov"},
      {"D:\\Projects\\Edit\\", "Edit"},  // a trailing separator is skipped
      {"D:\\Projects\\Edit\\.", "Edit"},
      {"D:\\", "D:\\"},
      {"D:", "D:"},
      {"D:clip.mov", "clip.mov"},
      {"\\", "\\"},
      {"", ""},
      {".", "."},
      {".\\", ".\\"},
      {".\\clip.mov", "clip.mov"},
      {"a\\.\\b", "b"},
      {"C:\\Media\\..", "C:\\Media\\.."},
      {"..", ".."},
      {"clip.mov", "clip.mov"},
      {"Media/Day 1/", "Day 1"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\Media\\clip.mov", "clip.mov"},
      {"//server/share/clip.mov", "clip.mov"},
      {"\\\\server", "server"},  // no share, so no UNC prefix
      {"\\\\?\\C:\\Media\\clip.mov", "clip.mov"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
      {"\\\\?\\UNC\\server\\share\\clip.mov", "clip.mov"},
      {"\\\\?\\C:\\Media\\a/b", "a/b"},                // verbatim paths separate with "\" only
      {"\\\\?\\C:\\Media\\.", "\\\\?\\C:\\Media\\."},  // nor do they skip "."
      {"\\\\.\\COM1", "\\\\.\\COM1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_text(c.input), c.expected) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace montaro::core
