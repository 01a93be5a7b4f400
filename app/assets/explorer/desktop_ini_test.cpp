// A Windows peer's desktop.ini read as text: UTF-16LE after its byte-order mark, anything else as
// UTF-8 with ill-formed parts replaced; ours is the one holding "[Montaro]".

#include <gtest/gtest.h>

#include "app/assets/explorer/desktop_ini.hpp"

namespace montaro::assets::explorer {
namespace {

std::string utf16le(std::u16string_view text, bool mark = true) {
  std::string out = mark ? std::string("\xff\xfe") : std::string();
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

const std::u16string k_ours =
    u"[.ShellClassInfo]\r\nIconFile=C:\\m.ico\r\nIconIndex=0\r\n[Montaro]\r\nWasReadOnly=0\r\n";

TEST(DesktopIni, ReadsText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"UTF-16LE", utf16le(u"[Montaro]\r\n"), "[Montaro]\r\n"},
      {"odd last byte ignored", utf16le(u"ab") + "x", "ab"},
      {"surrogate pair", utf16le(u"\U0001F600"), "\xf0\x9f\x98\x80"},
      {"lone high surrogate", utf16le(std::u16string(1, char16_t{0xD800}) + u"a"),
       "\xef\xbf\xbd"
       "a"},
      {"lone low surrogate", utf16le(std::u16string(1, char16_t{0xDC00})), "\xef\xbf\xbd"},
      {"mark alone", "\xff\xfe", ""},
      {"UTF-8", "[Montaro]\n\xc3\xa9", "[Montaro]\n\xc3\xa9"},
      {"ill-formed UTF-8", "a\xc0\xafz", "a\xef\xbf\xbd\xef\xbf\xbdz"},
      {"one byte", "\xff", "\xef\xbf\xbd"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(read_desktop_ini_text(c.bytes), c.text) << c.name;
}

TEST(DesktopIni, OursByNameAndSection) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"desktop.ini", utf16le(k_ours), true},
      {"DESKTOP.INI", "[Montaro]\r\n", true},  // UTF-8 without a mark
      {"Desktop.Ini", utf16le(k_ours), true},
      {"desktop.ini", "[montaro]\r\n", false},  // the section is case-sensitive
      {"desktop.ini", "[.ShellClassInfo]\r\nIconIndex=0\r\n", false},
      {"desktop.ini.bak", utf16le(k_ours), false},
      {"desktop.in", utf16le(k_ours), false},
      {"desktop.ini", utf16le(k_ours, false), false},  // UTF-16 without a mark reads as UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(is_marked_desktop_ini(c.name, c.bytes), c.ours) << c.name;
  // The same text in UTF-16BE is read as UTF-8 and is not recognised.
  std::string big_endian = "\xfe\xff";
  for (char16_t u : std::u16string_view(u"[Montaro]")) {
    big_endian += static_cast<char>(u >> 8);
    big_endian += static_cast<char>(u & 0xFF);
  }
  EXPECT_FALSE(is_marked_desktop_ini("desktop.ini", big_endian));
}

}  // namespace
}  // namespace montaro::assets::explorer
