/*
 * Compares event lines byte for byte, so a change in key order, spacing or escaping fails here.
 * The first two tests cover the line builders, the last one the rewriting of parsed JSON.
 */
#include "transcribe/events.hpp"

#include <gtest/gtest.h>

#include "json/parse.hpp"

namespace montaro::transcribe {
namespace {

TEST(EventLines, ExactBytesOfEveryType) {
  EXPECT_EQ(probe_line("CPU"), R"j({"device":"CPU","type":"info"})j");
  EXPECT_EQ(
      info_line("llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan)", 11000),
      R"j({"device":"llvmpipe (LLVM 15.0.6, 256 bits) (Vulkan)","durationMs":11000,"type":"info"})j");
  EXPECT_EQ(info_line("CPU", std::nullopt),
            R"j({"device":"CPU","durationMs":null,"type":"info"})j");
  // A negative start is written as it is, not raised to 0.
  EXPECT_EQ(
      segment_line({-5, 1200, "Hello, world", {{0, 400, "Hello,"}, {400, 1200, "world"}}}),
      R"j({"end":1200,"start":-5,"text":"Hello, world","type":"segment","words":[[0,400,"Hello,"],[400,1200,"world"]]})j");
  EXPECT_EQ(segment_line({0, 1, "x", {}}),
            R"j({"end":1,"start":0,"text":"x","type":"segment","words":[]})j");
  EXPECT_EQ(progress_line(120000), R"j({"doneMs":120000,"type":"progress"})j");
  EXPECT_EQ(done_line("en"), R"j({"language":"en","type":"done"})j");
  EXPECT_EQ(done_line(std::nullopt), R"j({"language":null,"type":"done"})j");
  EXPECT_EQ(error_line("no output"), R"j({"message":"no output","type":"error"})j");
}

TEST(EventLines, EscapesQuoteBackslashAndControlsAndKeepsUtf8) {
  EXPECT_EQ(error_line("This PC can't read C:\\clips\\\"a\".mp4"),
            R"j({"message":"This PC can't read C:\\clips\\\"a\".mp4","type":"error"})j");
  // The literal is split because \x01e would be read as one hex escape. The length of 10 counts
  // the eight characters up to \x01 and the two after it.
  EXPECT_EQ(error_line(std::string("a\nb\tc\rd\x01"
                                   "e\x1f",
                                   10)),
            R"j({"message":"a\nb\tc\rd\u0001e\u001f","type":"error"})j");
  EXPECT_EQ(segment_line({0, 1, "Grüße, 東京 🎤", {}}),
            "{\"end\":1,\"start\":0,\"text\":\"Grüße, 東京 🎤\",\"type\":\"segment\",\"words\":[]}");
  // JSON requires escapes only for controls below 0x20, so 0x7f passes through raw.
  EXPECT_EQ(error_line("\x7f"), "{\"message\":\"\x7f\",\"type\":\"error\"}");
}

TEST(EventLines, NormalisedLinesSortKeysAndKeepTheLastOfARepeatedKey) {
  // The second case repeats b and nests an object: the later b wins, and the inner keys are sorted
  // too.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"j( {"type":"progress","doneMs":5} )j", R"j({"doneMs":5,"type":"progress"})j"},
      {R"j({"b":1,"a":{"z":null,"y":[1,-2,1.5,true]},"b":2})j",
       R"j({"a":{"y":[1,-2,1.5,true],"z":null},"b":2})j"},
      {R"j("just text\u00e9")j", "\"just text\xc3\xa9\""},
      {R"j([3, 2])j", R"j([3,2])j"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.in);
    // Stops the test on a parse failure, before the value is dereferenced below.
    ASSERT_TRUE(value) << c.in;
    EXPECT_EQ(normalised_line(*value), c.out);
  }
}

}  // namespace
}  // namespace montaro::transcribe
