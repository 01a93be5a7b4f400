// The record's one JSON form: what is written, and what a reader takes or refuses as a whole.

#include "app/transcripts/transcript_record.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits in mixed case, so a writer or reader that changed the letter case would
// fail the comparisons below.
const std::string k_record_content_key =
    "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

// The record behind the golden file. It sets the optional duration, device and language and leaves
// the error unset, so any change here also changes the golden text.
Transcript fixture_record() {
  Transcript t;
  t.key = k_record_content_key;
  t.status = TranscriptStatus::done;
  // The first segment carries timed words. The second has none, and its text holds accented
  // letters, quotes, a line feed and a tab, so escaping is covered both in writing and in reading
  // back.
  t.segments = {
      {0, 1480, " And so, my fellow Americans", {{0, 310, " And"}, {310, 620, " so,"}}},
      {1500, 4200, " Café «naïve» \"quoted\"\n\tline", {}},
  };
  t.done_ms = 4200;
  t.duration_ms = 11000;
  t.device = "CPU";
  t.language = "en";
  // Taken from the constant, so raising the version makes the golden comparison fail until the
  // file is rewritten.
  t.version = k_transcript_version;
  t.shared_in = {4, -9};
  t.from_other_pc = true;
  return t;
}

TEST(TranscriptRecord, MatchesGoldenTextAndReadsBack) {
  const std::string made = transcript_to_json(fixture_record());
  const fs::path file = fs::path(MONTARO_SOURCE_DIR) / "app/transcripts/testdata/transcript.json";
  // MONTARO_UPDATE_GOLDEN=1 rewrites the checked-in file from what was made.
  if (std::getenv("MONTARO_UPDATE_GOLDEN") != nullptr) test::write_file(file, made);
  // Right after a rewrite this compares the text with itself. The reading back below still checks
  // something in that run.
  EXPECT_EQ(made, test::read_file(file));
  // Reads the made text and not the file, so a stale golden file doesn't hide whether writer and
  // reader agree.
  auto back = transcript_from_json(made);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, fixture_record());
}

TEST(TranscriptRecord, NewRecordWritesEveryKeyWithNulls) {
  Transcript t;
  t.key = "p0123456789abcdef0123456789abcdef";
  t.status = TranscriptStatus::waiting;
  t.version = k_transcript_version;
  // Compares the exact text, so the order of the keys is fixed too. Unset optional fields are
  // written as null and not left out, and the literal 2 pins the current k_transcript_version.
  EXPECT_EQ(transcript_to_json(t),
            R"({"key":"p0123456789abcdef0123456789abcdef","status":"waiting","segments":[],)"
            R"("doneMs":0,"durationMs":null,"device":null,"language":null,"error":null,)"
            R"("version":2,"sharedIn":[],"fromOtherPc":false})");
}

TEST(TranscriptRecord, ReadsWhatTheRulesAllow) {
  struct Case {
    const char* what;
    const char* text;
  };
  // The last case sits on the edges: start and end are the lowest and highest signed 64-bit
  // numbers, and the version is 4294967295, the highest unsigned 32-bit one. The refusing test
  // below takes the next number up for doneMs and for version.
  const Case cases[] = {
      {"keys in another order, an unknown one, white space around",
       " \n{\"fromOtherPc\":true,\"extra\":[1,{}],\"doneMs\":5,\"segments\":[],\"status\":\"done\","
       "\"key\":\"k\",\"version\":2} \t"},
      {"null optional fields", R"({"key":"k","status":"failed","segments":[],"doneMs":0,)"
                               R"("durationMs":null,"device":null,"language":null,"error":null})"},
      {"no version, sharedIn or fromOtherPc",
       R"({"key":"k","status":"working","segments":[],"doneMs":0})"},
      {"i64 limits", R"({"key":"k","status":"done","segments":[{"start":-9223372036854775808,)"
                     R"("end":9223372036854775807,"text":"","words":[]}],"doneMs":0,)"
                     R"("version":4294967295})"},
  };
  for (const auto& c : cases) {
    auto read = transcript_from_json(c.text);
    EXPECT_TRUE(read) << c.what << ": " << (read ? "" : read.error().text());
  }
  // Index 2 is the case without version, sharedIn and fromOtherPc, so a case put in before it
  // would change what is checked here. That text has no durationMs either, which must read as
  // none.
  auto defaults = transcript_from_json(cases[2].text);
  ASSERT_TRUE(defaults);
  // A record without a version reads as 0, which keeps it apart from one written with the current
  // version.
  EXPECT_EQ(defaults->version, 0u);
  EXPECT_TRUE(defaults->shared_in.empty());
  EXPECT_FALSE(defaults->from_other_pc);
  EXPECT_FALSE(defaults->duration_ms);
}

TEST(TranscriptRecord, RefusesTheWholeRecordOnAnyFault) {
  const std::string seg_ok = R"({"start":0,"end":1,"text":"a","words":[[0,1,"a"]]})";
  // Pastes the segment's text unchecked into an otherwise good record, so a fault inside one
  // segment or word has to make the whole record fail.
  const auto with_segment = [](const std::string& segment) {
    return R"({"key":"k","status":"done","segments":[)" + segment + R"(],"doneMs":0,"version":2})";
  };
  struct Case {
    const char* what;
    // Owned strings here, since many of the texts are put together at run time by with_segment.
    std::string text;
  };
  // Each text has its fault planted in an otherwise readable record. "Cut short" keeps 40
  // characters: the 39 up to and including the bracket that opens the segments, then the brace of
  // the first segment. Numbers such as 1.0 and 1e3 are refused for their form, though their values
  // are whole.
  const Case cases[] = {
      {"not JSON", "{\"key\":"},
      {"cut short", with_segment(seg_ok).substr(0, 40)},
      {"text after the object", with_segment(seg_ok) + " x"},
      {"two objects", with_segment(seg_ok) + with_segment(seg_ok)},
      {"an array, not an object", R"(["k","done",[],0])"},
      {"missing key", R"({"status":"done","segments":[],"doneMs":0})"},
      {"missing doneMs", R"({"key":"k","status":"done","segments":[]})"},
      {"key given twice", R"({"key":"k","key":"j","status":"done","segments":[],"doneMs":0})"},
      {"unknown key given twice",
       R"({"x":1,"x":2,"key":"k","status":"done","segments":[],"doneMs":0})"},
      {"null status", R"({"key":"k","status":null,"segments":[],"doneMs":0})"},
      {"null version", R"({"key":"k","status":"done","segments":[],"doneMs":0,"version":null})"},
      {"null sharedIn", R"({"key":"k","status":"done","segments":[],"doneMs":0,"sharedIn":null})"},
      {"unknown status", R"({"key":"k","status":"paused","segments":[],"doneMs":0})"},
      {"status as an object", R"({"key":"k","status":{"done":null},"segments":[],"doneMs":0})"},
      {"fractional doneMs", R"({"key":"k","status":"done","segments":[],"doneMs":1.0})"},
      {"exponent doneMs", R"({"key":"k","status":"done","segments":[],"doneMs":1e3})"},
      {"doneMs past i64",
       R"({"key":"k","status":"done","segments":[],"doneMs":9223372036854775808})"},
      {"negative version", R"({"key":"k","status":"done","segments":[],"doneMs":0,"version":-1})"},
      {"version past u32",
       R"({"key":"k","status":"done","segments":[],"doneMs":0,"version":4294967296})"},
      {"fromOtherPc as a number",
       R"({"key":"k","status":"done","segments":[],"doneMs":0,"fromOtherPc":1})"},
      {"segment start 1500.0", with_segment(R"({"start":1500.0,"end":1,"text":"a","words":[]})")},
      {"segment without words", with_segment(R"({"start":0,"end":1,"text":"a"})")},
      {"segment key twice", with_segment(R"({"start":0,"start":0,"end":1,"text":"a","words":[]})")},
      {"segment as an array", with_segment(R"([0,1,"a",[]])")},
      {"word of four", with_segment(R"({"start":0,"end":1,"text":"a","words":[[0,1,"a",2]]})")},
      {"word of two", with_segment(R"({"start":0,"end":1,"text":"a","words":[[0,1]]})")},
      {"word text a number", with_segment(R"({"start":0,"end":1,"text":"a","words":[[0,1,2]]})")},
      {"word as an object",
       with_segment(R"({"start":0,"end":1,"text":"a","words":[{"start":0,"end":1,"text":"a"}]})")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(transcript_from_json(c.text)) << c.what;
  }
  // The counterpart to the refusals: the same wrapper around the good segment is read, so the
  // segment cases above fail for their planted fault and not for the wrapper.
  EXPECT_TRUE(transcript_from_json(with_segment(seg_ok)));
}

TEST(TranscriptRecord, FailureNamesTheOffendingKey) {
  // The missing key is this text's one fault, so the message has to come from that check.
  auto read = transcript_from_json(R"({"status":"done","segments":[],"doneMs":0})");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("key"), std::string::npos) << read.error().message;
}

TEST(TranscriptRecord, SegmentLineReadsByTheSameRules) {
  // The members stand in reverse order, as order doesn't matter for a lone segment either.
  auto read = segment_from_json(R"({"words":[[10,20,"hi"]],"text":"hi","end":20,"start":10})");
  ASSERT_TRUE(read) << read.error().text();
  // The extra parentheses keep the commas inside the braces from being read as further arguments
  // of the macro.
  EXPECT_EQ(*read, (Segment{10, 20, "hi", {{10, 20, "hi"}}}));
  EXPECT_FALSE(segment_from_json(R"({"start":10,"end":20,"text":"hi","words":[[1,2,"a",3]]})"));
}

}  // namespace
}  // namespace montaro::transcripts
