/*
 * Checks that long texts are cut to a prefix, alone or wherever a reply quotes them, and that a
 * reply holding one in another form is still capped as a whole.
 */
#include "base/echo.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace montaro::base {
namespace {

const std::string k_long(100000, 'a');
const std::string k_prefix = std::string(k_echo_bytes, 'a') + "\xE2\x80\xA6";
// Two-byte letters across the cut: the prefix ends before the letter, not inside it.
const std::string k_wide = "a" + [] {
  // After the leading "a" each letter starts at an odd offset. Byte 120 is thus the second half of
  // the letter at 119, and the cut moves back to 119.
  std::string s;
  for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
  return s;
}();

TEST(EchoPrefix, ShortTextsStayWholeLongOnesStopAtALetter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"/tmp/x", "/tmp/x"},
      {std::string(k_echo_bytes, 'a'), std::string(k_echo_bytes, 'a')},
      {k_long, k_prefix},
      {k_wide, k_wide.substr(0, k_echo_bytes - 1) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(echo_prefix(c.in), c.out) << c.in.size();
}

// In the last case the input doesn't occur in the reply, so only the overall cap applies: "folder
// b" fills 8 of the 1024 bytes.
TEST(CapEchoes, LongInputsAreShortenedWhereverTheReplyQuotesThem) {
  const struct {
    std::string reply;
    std::vector<std::string_view> inputs;
    std::string out;
  } cases[] = {
      {"The folder /x doesn't exist", {"/x"}, "The folder /x doesn't exist"},
      {"The folder " + k_long + " doesn't exist", {k_long},
       "The folder " + k_prefix + " doesn't exist"},
      {k_long + " and " + k_long, {k_long}, k_prefix + " and " + k_prefix},
      // Quoted in another form: the whole reply is cut instead.
      {"folder b" + k_long, {"x"}, "folder b" + k_long.substr(0, k_reply_bytes - 8) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    std::string got = cap_echoes(c.reply, c.inputs);
    EXPECT_EQ(got, c.out);
    // The 3 extra bytes are the ellipsis in UTF-8.
    EXPECT_LE(got.size(), k_reply_bytes + 3);
  }
}

}  // namespace
}  // namespace montaro::base
