/*
 * Checks the rate parser and the JSON reader through their public functions, with tables of inputs
 * and expected results. Accepted rates, accepted documents and refused documents each have a
 * table, and a loop runs every row under a trace that names it. A new case is one more row and
 * needs no new test code.
 */
#include "app/checkout/probe_output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace montaro::checkout::probe_output_tests {
namespace {

TEST(FrameRate, ReadsOnlyTheProbersFraction) {
  struct Case {
    std::string text;
    std::optional<double> rate;
  };
  // The expected fractions are divided as doubles just as the parser does it, so exact equality
  // holds. The last row needs its explicit length of 5: built from a plain literal, the string
  // would stop at the zero byte and test "25" again.
  const Case cases[] = {
      {"30000/1001", 30000.0 / 1001.0},
      {"25/1", 25.0},
      {"24000/1001", 24000.0 / 1001.0},
      {"60/1", 60.0},
      {"0/0", 0.0},  // the prober's "unknown"
      {"0/1", 0.0},
      {"25/0", 0.0},
      {"18446744073709551615/1", 18446744073709551615.0},
      {"", std::nullopt},
      {"25", std::nullopt},
      {"25.0", std::nullopt},
      {"/1", std::nullopt},
      {"25/", std::nullopt},
      {"-25/1", std::nullopt},
      {"+25/1", std::nullopt},
      {" 25/1", std::nullopt},
      {"25/1 ", std::nullopt},
      {"2.5/1", std::nullopt},
      {"25/1/1", std::nullopt},
      {"25/1e3", std::nullopt},
      {"18446744073709551616/1", std::nullopt},  // beyond 64 bits
      {"N/A", std::nullopt},
      {std::string("25\0/1", 5), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frame_rate(c.text), c.rate);
  }
}

TEST(ProbeOutput, TakesTheFirstVideoStreamsRate) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<double> fps;  // of the video stream
    // Tells "no video stream" apart from "a video stream of unknown rate", which has fps 0. Where
    // this is true fps must be set, since the check below dereferences it.
    bool video;
  };
  // "sound first" carries a second video stream at 50, so a reader that kept the last one would
  // fail on the expected 25.
  const Case cases[] = {
      {"as the prober prints it",
       "{\n    \"programs\": [\n\n    ],\n    \"streams\": [\n        {\n            "
       "\"codec_type\": \"video\",\n            \"r_frame_rate\": \"30000/1001\",\n            "
       "\"avg_frame_rate\": \"30000/1001\"\n        }\n    ]\n}\n",
       30000.0 / 1001.0, true},
      {"no video stream", R"({"programs":[],"streams":[]})", std::nullopt, false},
      {"sound first", R"({"streams":[{"codec_type":"audio","avg_frame_rate":"0/0"},
          {"codec_type":"video","avg_frame_rate":"25/1"},{"codec_type":"video","avg_frame_rate":"50/1"}]})",
       25.0, true},
      {"no average: the nominal rate",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"24/1"}]})", 24.0,
       true},
      {"no rate at all", R"({"streams":[{"codec_type":"video"}]})", 0.0, true},
      {"a stream without a type", R"({"streams":[{"avg_frame_rate":"25/1"}]})", std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = read_probe_output(c.output);
    // ASSERT leaves the test at once, so the lines below never look into a failed result.
    ASSERT_TRUE(probe) << probe.error().full_text();
    ASSERT_EQ(probe->video.has_value(), c.video);
    if (c.video) {
      EXPECT_EQ(probe->video->fps, *c.fps);
    }
  }
}

TEST(ProbeOutput, RefusesAnythingElse) {
  // The row with the audio stream shows that rates are checked in streams whose rate isn't used.
  // The two rows with repeated keys cover a repeat inside a stream and one in the outer object.
  const std::string garbage[] = {
      "",
      "garbage",
      "{}",
      "[]",
      R"({"streams":{}})",
      R"({"streams":[{"codec_type":"video","avg_frame_rate":"fast"}]})",
      R"({"streams":[{"codec_type":"audio","avg_frame_rate":"fast"}]})",
      R"({"streams":[{"codec_type":"video","avg_frame_rate":25}]})",
      R"({"streams":[{"codec_type":"video","avg_frame_rate":"25/1","avg_frame_rate":"30/1"}]})",
      R"({"streams":[],"streams":[]})",
      R"({"streams":[["video","25/1","25/1"]]})",
      R"({"streams":[]} trailing)",
  };
  for (const std::string& output : garbage) {
    SCOPED_TRACE(output);
    auto probe = read_probe_output(output);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().full_text(), "FFmpeg's answer about this file wasn't understood.");
  }
}

}  // namespace
}  // namespace montaro::checkout::probe_output_tests
