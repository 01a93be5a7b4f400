/*
 * Pins the exact text that Writer, quote(), format_double() and indented() produce, so a change of
 * even one byte in their output fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/writer.hpp"

namespace montaro::json {
namespace {

TEST(Writer, CompactWithCommasOnlyBetweenMembers) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.integer(-1);
  w.key("list");
  w.begin_array();
  w.string("x");
  w.null();
  // An empty object as the last array element checks both the comma before a container and that
  // closing it returns to the array's own state.
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("ok");
  w.boolean(true);
  w.key("big");
  // This value doesn't fit a signed 64-bit integer, so it shows the unsigned path keeps all
  // digits.
  w.unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":-1,"list":["x",null,{}],"ok":true,"big":18446744073709551615})");
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(quote("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(quote("\n\t\r\b\f"), R"("\n\t\r\b\f")");
  // DEL (0x7f) lies above the control range that gets escaped, so it stays a raw byte.
  EXPECT_EQ(quote(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote("Café ä"), "\"Café ä\"");
}

TEST(Writer, DoublesReadBackAndKeepAFractionMark) {
  EXPECT_EQ(format_double(1.0), "1.0");
  EXPECT_EQ(format_double(0.1), "0.1");
  EXPECT_EQ(format_double(-2.5), "-2.5");
  EXPECT_EQ(format_double(1e300), "1e300");
  EXPECT_EQ(format_double(100.0), "100.0");
  // 1e15 and 1e16 stand on either side of the switch from fixed to exponent form.
  EXPECT_EQ(format_double(1e15), "1000000000000000.0");
  EXPECT_EQ(format_double(1e16), "1e16");
  EXPECT_EQ(format_double(0.0001), "0.0001");
  EXPECT_EQ(format_double(1e-7), "1e-7");
  EXPECT_EQ(format_double(1.25e-9), "1.25e-9");
  EXPECT_EQ(format_double(0.0), "0.0");
  Writer w;
  w.number(std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.text(), "null");
}

TEST(Writer, IndentedLaysOutOneValuePerLineAndLeavesStringsAlone) {
  // The last string holds brackets, a comma, a colon and an escaped quote, none of which may break
  // the line or end the string early.
  EXPECT_EQ(indented(R"({"a":[1,["x",2]],"b":{},"c":[],"d":"{,:[\"]}"})"),
            "{\n  \"a\": [\n    1,\n    [\n      \"x\",\n      2\n    ]\n  ],\n  \"b\": {},\n"
            "  \"c\": [],\n  \"d\": \"{,:[\\\"]}\"\n}");
  EXPECT_EQ(indented("7"), "7");
}

}  // namespace
}  // namespace montaro::json
