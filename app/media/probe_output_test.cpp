/*
 * Checks how the prober's answer becomes a `Probe`, from single frame rates up to whole answers.
 * Tables of input and expected result drive most tests, and `SCOPED_TRACE` names the row that
 * failed. Whole probes are compared with `==`, so a row also proves that the fields it leaves
 * empty stayed empty. Refused answers are checked for their exact message.
 */
#include "app/media/probe_output.hpp"

#include <gtest/gtest.h>

#include "app/media/testing/probe_print.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace montaro::media::probe_output_tests {
namespace {

// Rates are compared exactly, without a tolerance. That works because the expected values come
// from the same double division as the parser's, such as 30000.0 / 1001.0.
TEST(FrameRate, ReadsTheProbersFractionOfTwoPositiveNumbers) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> rate;
  };
  // The refused rows fail at different points: "25" has no slash, "/1" has an empty numerator,
  // "nan/1" is not above 0, and "inf/1" passes both parts but has an infinite quotient. The last
  // row gives its length of 5 so that the NUL stays inside the text; without it the string would
  // end at "25" and be refused for the missing slash instead.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"30000/1001", 30000.0 / 1001.0},
      {"25/1", 25.0},
      {"24000/1001", 24000.0 / 1001.0},
      {"2.5/1", 2.5},
      {"25/1e0", 25.0},
      {"+25/1", 25.0},
      {"25/1/1", std::nullopt},  // the denominator "1/1" is no number
      {"0/0", std::nullopt},     // the prober's "unknown"
      {"0/1", std::nullopt},
      {"25/0", std::nullopt},
      {"-25/1", std::nullopt},
      {"25/-1", std::nullopt},
      {"25", std::nullopt},
      {"", std::nullopt},
      {"/1", std::nullopt},
      {"25/", std::nullopt},
      {" 25/1", std::nullopt},
      {"25/1 ", std::nullopt},
      {"++25/1", std::nullopt},
      {"+-25/1", std::nullopt},
      {"N/A", std::nullopt},
      {"nan/1", std::nullopt},
      {"inf/1", std::nullopt},
      {"1e308/1e-308", std::nullopt},  // not finite
      {"0x19/1", std::nullopt},
      {std::string("25\0/1", 5), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    // The view borrows from the row's own string, which lives as long as the table.
    const std::optional<std::string_view> text =
        c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(parse_frame_rate(text), c.rate);
  }
}

// The arguments follow the declaration order of the fields in `Video`, which the aggregate
// initialisation depends on.
Video video(std::string codec, std::string pix, std::uint32_t w, std::uint32_t h, double fps) {
  return Video{std::move(codec), std::move(pix), w, h, fps};
}

// An odd member costs only its own value: the stream that holds it is still listed, and the call
// still succeeds.
TEST(ProbeAnswer, BuildsTheProbeFromWhatIsThereAndEmptyValuesForTheRest) {
  struct Case {
    const char* name;
    std::string answer;
    Probe probe;
  };
  // Some results worth tracing: the length "12.3456" is cut to 12345 ms, not rounded to 12346. The
  // width 4294967297 is 2^32 + 1 and keeps 1, while 4294967295 just fits. "1e300" seconds
  // saturates, but " 1.0" gives 0 because white space is not skipped. In "odd members" both sound
  // streams remain, with an empty codec and 0 channels.
  const Case cases[] = {
      {"as the prober prints it",
       R"({"programs":[],"streams":[
          {"index":0,"codec_name":"h264","codec_type":"video","width":1920,"height":1080,
           "pix_fmt":"yuv420p","r_frame_rate":"25/1","avg_frame_rate":"25/1",
           "disposition":{"default":1,"attached_pic":0}},
          {"index":1,"codec_name":"aac","codec_type":"audio","channels":2,
           "tags":{"language":"eng","title":"Boom"}},
          {"index":2,"codec_name":"aac","codec_type":"audio","channels":1}],
          "format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"12.3456"}})",
       {"mov,mp4,m4a,3gp,3g2,mj2", 12345, video("h264", "yuv420p", 1920, 1080, 25),
        {{"aac", 2, "Boom"}, {"aac", 1, std::nullopt}}}},
      {"a cover picture first",
       R"({"streams":[{"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}},
          {"codec_type":"video","codec_name":"hevc","avg_frame_rate":"30000/1001"}]})",
       {"", 0, video("hevc", "", 0, 0, 30000.0 / 1001.0), {}}},
      {"only a cover picture",
       R"({"streams":[{"codec_type":"video","disposition":{"attached_pic":1}},
          {"codec_type":"audio","codec_name":"mp3","channels":2,"tags":{"title":"Song"}}]})",
       {"", 0, std::nullopt, {{"mp3", 2, "Song"}}}},
      {"attached_pic not the integer 1 is no cover",
       R"({"streams":[{"codec_type":"video","codec_name":"a","disposition":{"attached_pic":1.0}}]})",
       {"", 0, video("a", "", 0, 0, 0), {}}},
      {"the nominal rate when the average is unknown",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"25/1"}]})",
       {"", 0, video("", "", 0, 0, 25), {}}},
      {"no rate at all",
       R"({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"0/0"}]})",
       {"", 0, video("", "", 0, 0, 0), {}}},
      {"odd members",
       R"({"streams":[{"codec_type":"video","codec_name":7,"pix_fmt":null,"width":1920.0,
          "height":-2,"avg_frame_rate":25},
          {"codec_type":"audio","codec_name":["aac"],"channels":"2","tags":{"title":5}},
          {"codec_type":"audio","tags":"x"}],
          "format":{"format_name":1,"duration":12.5}})",
       {"", 0, video("", "", 0, 0, 0), {{"", 0, std::nullopt}, {"", 0, std::nullopt}}}},
      {"sizes kept to their low 32 bits",
       R"({"streams":[{"codec_type":"video","width":4294967297,"height":4294967295}]})",
       {"", 0, video("", "", 1, 4294967295u, 0), {}}},
      {"other kinds and other elements are skipped",
       R"({"streams":[1,"video",null,{"codec_type":"subtitle"},{"codec_type":"Video"},
          {"codec_type":"data"},{"codec_type":"attachment"},{}]})",
       {"", 0, std::nullopt, {}}},
      {"a negative length", R"({"streams":[],"format":{"duration":"-1.5"}})", {"", 0, {}, {}}},
      {"a length that is no number", R"({"streams":[],"format":{"duration":"N/A"}})",
       {"", 0, {}, {}}},
      {"a length with white space", R"({"streams":[],"format":{"duration":" 1.0"}})",
       {"", 0, {}, {}}},
      {"a length beyond every integer", R"({"streams":[],"format":{"duration":"1e300"}})",
       {"", std::numeric_limits<std::uint64_t>::max(), {}, {}}},
      {"a length of nan", R"({"streams":[],"format":{"duration":"nan"}})", {"", 0, {}, {}}},
      {"a format that is no object", R"({"streams":[],"format":"mov"})", {"", 0, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = probe_from_answer(c.answer);
    // Stops the test before a failed result is dereferenced below, so the rows after it do not
    // run.
    ASSERT_TRUE(probe) << probe.error().full_text();
    EXPECT_EQ(*probe, c.probe) << probe_json(*probe);
  }
}

// These answers fail as a whole, unlike the odd members above. An empty "streams" array would be
// accepted, so the trailing text is what refuses that row.
TEST(ProbeAnswer, RefusesWhatIsNotAnObjectWithStreams) {
  // The 200 nested arrays must be refused whether or not the parser accepts the depth, as the
  // outermost value is no object.
  const std::string refused[] = {
      "",
      "garbage",
      "{}",
      "[]",
      "null",
      R"({"streams":{}})",
      R"({"streams":null})",
      R"({"format":{}})",
      R"({"streams":[]} trailing)",
      std::string(200, '[') + std::string(200, ']'),  // deeper than any answer
  };
  for (const std::string& answer : refused) {
    SCOPED_TRACE(answer);
    auto probe = probe_from_answer(answer);
    ASSERT_FALSE(probe);
    // The full text must equal the constant, so no parser detail may be added to the message.
    EXPECT_EQ(probe.error().full_text(), k_answer_not_understood);
  }
}

// Calls the stream reader directly on built values, without the parser. The channel count is made
// with `make_uint` because only the unsigned integer kind is accepted.
TEST(ProbeAnswer, ReadsEachSoundStreamOnItsOwn) {
  auto stream = json::Value::make_object(
      {{"codec_type", json::Value::make_string("audio")},
       {"codec_name", json::Value::make_string("opus")},
       {"channels", json::Value::make_uint(6)}});
  // The parentheses around `Audio{...}` keep the macro from splitting its argument at the commas.
  EXPECT_EQ(read_probe_audio(stream), (Audio{"opus", 6, std::nullopt}));
  // The text "audio" on its own is not an object, so it has no "codec_type" to match.
  EXPECT_EQ(read_probe_audio(json::Value::make_string("audio")), std::nullopt);
  EXPECT_EQ(read_probe_audio(json::Value::make_object(
                {{"codec_type", json::Value::make_string("video")}})),
            std::nullopt);
}

}  // namespace
}  // namespace montaro::media::probe_output_tests
