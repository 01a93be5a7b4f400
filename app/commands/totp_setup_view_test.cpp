/*
 * Checks the grouped secret and the QR drawing without a QR decoder. The SVG is parsed back into a
 * grid of modules, which also pins its exact text form, and that grid is compared with the
 * patterns that every symbol must have. Sizes are checked at the edges of several versions'
 * capacities. The data modules themselves are not decoded, so a symbol with wrong content but a
 * right frame would pass.
 */
#include "app/commands/totp_setup_view.hpp"

#include <gtest/gtest.h>

namespace montaro::commands {
namespace {

TEST(TotpSetupView, GroupsTheSecretInFours) {
  struct Case {
    std::string secret;
    std::string grouped;
  } cases[] = {
      {"", ""},
      {"A", "A"},
      {"ABCD", "ABCD"},
      {"ABCDE", "ABCD E"},
      {"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", "JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCD EFGH IJKL MNOP QRST UVWX YZ"},
      // Groups are cut by bytes: a character split between two groups shows as U+FFFD in each.
      {"abc\xC3\xA9z", "abc\xEF\xBF\xBD \xEF\xBF\xBDz"},
      {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {"\xFF"
       "abc",
       "\xEF\xBF\xBD"
       "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(group_secret(c.secret), c.grouped) << c.secret;
}

// The modules that the dark path draws, read back from the SVG.
struct Drawn {
  // In pixels, quiet zone included.
  int side = 0;
  int unit = 0;
  int modules = 0;  // on a side, quiet zone left out
  // Indexed by row, then column.
  std::vector<std::vector<bool>> dark;
};

// Reads "M<x> <y>h<u>v<u>h-<u>z" squares one after the other; false at anything else.
bool read_square(std::string_view& d, int& x, int& y, int& u) {
  // Takes the leading digits off d and fails if there are none, so a minus sign is refused.
  auto number = [&](int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < d.size() && d[n] >= '0' && d[n] <= '9') value = value * 10 + (d[n++] - '0');
    d.remove_prefix(n);
    return n > 0;
  };
  auto literal = [&](std::string_view text) {
    if (!d.starts_with(text)) return false;
    d.remove_prefix(text.size());
    return true;
  };
  // The && chain runs left to right and each step consumes its text, so the order of the terms is
  // the grammar. The height and the way back must equal the width, or it is no square.
  int v = 0, back = 0;
  return literal("M") && number(x) && literal(" ") && number(y) && literal("h") && number(u) &&
         literal("v") && number(v) && literal("h-") && number(back) && literal("z") && v == u &&
         back == u;
}

Drawn read_back(const std::string& svg) {
  Drawn out;
  const std::string_view head_start =
      R"re(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")re";
  if (!svg.starts_with(head_start)) {
    ADD_FAILURE() << "not the expected SVG head: " << svg.substr(0, 200);
    return out;
  }
  // stoi stops at the closing quote of the width.
  out.side = std::stoi(svg.substr(head_start.size()));
  const std::string s = std::to_string(out.side);
  // The whole head is rebuilt from the width just read, so the height, the viewBox and the white
  // background must all agree with it.
  const std::string head = std::string(head_start) + s + "\" height=\"" + s + "\" viewBox=\"0 0 " +
                           s + " " + s + "\" shape-rendering=\"crispEdges\"><path d=\"M0 0h" + s +
                           "v" + s + "H0z\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"";
  const std::string_view tail = "\"/></svg>";
  if (!svg.starts_with(head) || !svg.ends_with(tail)) {
    ADD_FAILURE() << "not the expected SVG form: " << svg.substr(0, 400);
    return out;
  }
  std::string_view d(svg);
  d = d.substr(head.size(), d.size() - head.size() - tail.size());
  std::vector<std::pair<int, int>> corners;
  while (!d.empty()) {
    int x = 0, y = 0, u = 0;
    if (!read_square(d, x, y, u)) {
      ADD_FAILURE() << "not a square at: " << d.substr(0, 40);
      return out;
    }
    // The first square sets the unit that all later ones must share.
    if (out.unit == 0) out.unit = u;
    EXPECT_EQ(u, out.unit);
    corners.emplace_back(x, y);
  }
  // Without squares there is no unit to divide by; modules stays 0 and the caller's comparison
  // fails.
  if (out.unit == 0) return out;
  EXPECT_EQ(out.side % out.unit, 0);
  // Takes off four quiet modules on each side: 203 / 7 - 8 = 21.
  out.modules = out.side / out.unit - 8;
  out.dark.assign(static_cast<std::size_t>(out.modules),
                  std::vector<bool>(static_cast<std::size_t>(out.modules)));
  // Sorts before any module of the symbol. Pairs compare by row and then column, and the
  // comparison is strict, so a square drawn twice fails too.
  std::pair<int, int> previous{-1, -1};
  for (auto [x, y] : corners) {
    EXPECT_EQ(x % out.unit, 0);
    EXPECT_EQ(y % out.unit, 0);
    int column = x / out.unit - 4;
    int row = y / out.unit - 4;
    EXPECT_TRUE(std::pair(row, column) > previous) << "squares out of reading order";
    previous = {row, column};
    // Nothing is drawn in the quiet zone.
    if (row < 0 || column < 0 || row >= out.modules || column >= out.modules) {
      ADD_FAILURE() << "square outside the symbol at " << x << "," << y;
      continue;
    }
    out.dark[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = true;
  }
  return out;
}

// The parts of every QR symbol that do not depend on the data: three finder patterns with their
// light separators and the two timing patterns.
void expect_fixed_patterns(const Drawn& drawn) {
  auto at = [&](int row, int column) {
    return drawn.dark[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
  };
  const int n = drawn.modules;
  // Top left corners of the three finder patterns, each 7 modules wide; the bottom right corner
  // has none.
  for (auto [top, left] : {std::pair(0, 0), std::pair(0, n - 7), std::pair(n - 7, 0)}) {
    // From -1 to 7 takes in the light separator around the pattern; the parts of it that fall
    // outside the symbol are skipped below.
    for (int r = -1; r <= 7; ++r) {
      for (int c = -1; c <= 7; ++c) {
        int row = top + r, column = left + c;
        if (row < 0 || column < 0 || row >= n || column >= n) continue;
        // Distance from the centre module at 3,3, counted in square rings. In the middle row, c =
        // 3 gives 0, c = 1 gives 2 (light), c = 0 gives 3 (the dark border) and c = -1 gives 4
        // (the separator).
        int ring = std::max(std::abs(2 * r - 6), std::abs(2 * c - 6)) / 2;  // 0 centre .. 4 out
        bool dark = ring == 3 || ring <= 1;
        EXPECT_EQ(at(row, column), dark)
            << "finder at " << top << "," << left << " " << r << "," << c;
      }
    }
  }
  // The timing patterns run between the separators, dark at even positions.
  for (int i = 8; i < n - 8; ++i) {
    EXPECT_EQ(at(6, i), i % 2 == 0) << "timing row " << i;
    EXPECT_EQ(at(i, 6), i % 2 == 0) << "timing column " << i;
  }
}

TEST(TotpSetupView, DrawsTheSmallestSymbolAtLeast180PixelsWide) {
  // Byte capacities at level M: version 1 holds 14, 3 holds 42, 4 holds 62, 40 holds 2331.
  struct Case {
    // One byte past a capacity moves to the next version: 15 bytes need 25 modules, so the span is
    // 33, the unit 6 and the side 198. At 63 bytes the span of 45 gives exactly 180.
    std::size_t bytes;
    int modules;
    int unit;
    int side;
  } cases[] = {
      {1, 21, 7, 203},  {14, 21, 7, 203}, {15, 25, 6, 198},    {42, 29, 5, 185},
      {62, 33, 5, 205}, {63, 37, 4, 180}, {2331, 177, 1, 185},
  };
  for (const Case& c : cases) {
    std::string uri = "otpauth://totp/" + std::string(c.bytes, 'x');
    // Cuts the text to the exact byte count; the prefix alone is 15 bytes, so the shortest rows
    // keep only part of it.
    uri.resize(c.bytes);
    auto svg = qr_svg(uri);
    ASSERT_TRUE(svg) << c.bytes << ": " << svg.error().full_text();
    Drawn drawn = read_back(*svg);
    EXPECT_EQ(drawn.modules, c.modules) << c.bytes;
    EXPECT_EQ(drawn.unit, c.unit) << c.bytes;
    EXPECT_EQ(drawn.side, c.side) << c.bytes;
    if (drawn.modules == c.modules) expect_fixed_patterns(drawn);
  }
}

TEST(TotpSetupView, VersionOneStartsWithTheFinderCorner) {
  auto view = totp_setup_view({"ABCDE", "otpauth://t/a"});
  ASSERT_TRUE(view) << view.error().full_text();
  EXPECT_EQ(view->secret, "ABCD E");
  EXPECT_NE(view->qr_svg.find(R"(width="203" height="203" viewBox="0 0 203 203")"),
            std::string::npos);
  // The symbol's first two modules are dark and start after the quiet zone, at 4 * 7 = 28 and 35
  // pixels.
  EXPECT_NE(view->qr_svg.find(R"(<path fill="#000000" d="M28 28h7v7h-7zM35 28h7v7h-7z)"),
            std::string::npos)
      << view->qr_svg;
  EXPECT_EQ(to_json(*view).rfind(R"({"secret":"ABCD E","qrSvg":"<?xml version=\"1.0\")", 0), 0u);
}

TEST(TotpSetupView, TooMuchForTheLargestSymbolIsTheEncodersError) {
  // One byte more than the 2331 that version 40 holds at level M.
  auto view = totp_setup_view({"S", std::string(2332, 'x')});
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().full_text(), "data too long");
}

}  // namespace
}  // namespace montaro::commands
