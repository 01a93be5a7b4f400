/*
 * Pins the stored text of a log and what its reader accepts, refuses and keeps. A sample log is
 * written and compared with golden files, then the same golden text is read back, so writer and
 * reader are held to one form. Tables of small bodies cover the reader's lenient and strict sides,
 * and the last test fixes the shape of prefixes and document ids.
 */
#include "app/review/review_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "tests/support/test_support.hpp"

namespace montaro::review {
namespace {

std::string log_golden(const char* name) {
  return test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) / "app/review/testdata" / name);
}

std::string written(const Log& log) {
  std::string out;
  write_log(log, out);
  return out;
}

// The sample for both directions: its id and `unreadable` flag are set so that the writer test
// covers the one and the read-back test shows that neither returns from a body.
Log reply_log() {
  Log log;
  log.id = "review:k00:7";
  log.doc_id = "share:42:9";
  log.path = "Day 1/A001.mov";
  log.name = "A001.mov";
  log.author = "ann@example.com";
  log.unreadable = true;  // never written
  // Quotes, a newline, a tab, a control byte, a two-byte UTF-8 letter, a slash and a backslash
  // together exercise the string escaping, with the lowest creation time beside them.
  log.notes.push_back({"n-1", 0, "Cut \"here\"\n\tthen \x01 \xc3\xa9 / \\", false, std::nullopt,
                       std::numeric_limits<std::int64_t>::min()});
  log.notes.push_back({"n-2", std::numeric_limits<std::uint64_t>::max(), "end", true, "note:42-1-1",
                       std::numeric_limits<std::int64_t>::max()});
  return log;
}

TEST(ReviewLog, WriterGivesTheCompactText) {
  EXPECT_EQ(written(Log{}), log_golden("log_empty.json"));
  EXPECT_EQ(written(reply_log()), log_golden("log_reply.json"));
  // Appended to what the buffer holds already.
  std::string out = "[";
  write_log(Log{}, out);
  EXPECT_EQ(out, "[" + log_golden("log_empty.json"));
}

// The id and the flag are reset in the expected log because a body gives back neither.
TEST(ReviewLog, ReadsBackWhatItWroteWithoutTheId) {
  auto read = parse_log(log_golden("log_reply.json"));
  ASSERT_TRUE(read) << read.error().text();
  Log expected = reply_log();
  expected.id.clear();
  expected.unreadable = false;
  EXPECT_EQ(*read, expected);
}

// Bodies the reader takes, each with the log it must give; absent fields keep the defaults of the
// structs.
TEST(ReviewLog, ReaderForms) {
  struct Case {
    const char* name;
    std::string body;
    Log expected;
  };
  Log one_default_note;
  one_default_note.notes.push_back(Entry{});
  Log array_form;
  array_form.doc_id = "share:1";
  array_form.path = "a.wav";
  // The positional form follows the record's field order without the log's id: docId, path, name,
  // author, notes, and inside a note id, atMs, text, marked, shown, createdMs.
  array_form.notes.push_back({"x", 5, "t", true, std::nullopt, -2});
  Log short_array;
  short_array.doc_id = "share:1";
  short_array.path = "a.wav";
  Log unknown_kept;
  unknown_kept.name = "n";
  const Case cases[] = {
      {"an empty object", "{}", Log{}},
      {"white space around", " \n\t{} \r\n", Log{}},
      {"an empty note", R"({"notes":[{}]})", one_default_note},
      {"shown as null", R"({"notes":[{"shown":null}]})", one_default_note},
      {"the id in the body is never read", R"({"id":"review:kff:1"})", Log{}},
      {"a non-text id is skipped too", R"({"id":[1,{"a":2}]})", Log{}},
      {"the array forms", R"(["share:1","a.wav","","",[["x",5,"t",true,null,-2]]])", array_form},
      {"missing trailing elements", R"(["share:1","a.wav"])", short_array},
      {"an empty array", "[]", Log{}},
      {"unknown keys with their values", R"({"x":{"y":[1,2]},"name":"n","z":null})", unknown_kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_log(c.body);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.expected);
  }
}

// One bad value anywhere fails the whole body, so no partly read log comes out. Numbers must be
// plain integers: 1e3 and 2.0 are refused although their values are whole, and
// 18446744073709551616 is one past the largest atMs. A repeated key is refused at both levels, and
// null is refused for a name though `shown` takes it.
TEST(ReviewLog, ReaderRefusesTheWholeBody) {
  const char* const bodies[] = {
      "",
      "   ",
      "not json",
      "{} {}",
      "{",
      R"({"notes":[{"atMs":-1}]})",
      R"({"notes":[{"atMs":1.5}]})",
      R"({"notes":[{"atMs":1e3}]})",
      R"({"notes":[{"atMs":18446744073709551616}]})",
      R"({"notes":[{"createdMs":9223372036854775808}]})",
      R"({"notes":[{"createdMs":-9223372036854775809}]})",
      R"({"notes":[{"createdMs":2.0}]})",
      R"({"name":"a","name":"b"})",
      R"({"notes":[{"id":"a","id":"a"}]})",
      R"({"notes":[],"notes":[]})",
      R"({"name":7})",
      R"({"name":null})",
      R"(["share:1",null])",
      R"({"notes":{}})",
      R"({"notes":[1]})",
      R"({"notes":[{"marked":1}]})",
      R"({"notes":[{"shown":5}]})",
      R"({"name":"\ud800"})",
      R"({"notes":[{"text":"a\udc00b"}]})",
      "{\"name\":\"\xff\"}",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(parse_log(body));
  }
}

TEST(ReviewLog, AHugeTextReadsWhole) {
  // The size of a document is the fetch's limit, not the reader's.
  auto read = parse_log(R"({"notes":[{"text":")" + std::string(5'000'000, 'a') + R"("}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->notes.at(0).text.size(), 5'000'000u);
}

// Both ends of each integer type must survive exactly, which a reader going through a double would
// lose.
TEST(ReviewLog, LimitsOfTheNumbers) {
  auto read = parse_log(
      R"({"notes":[{"atMs":18446744073709551615,"createdMs":-9223372036854775808},{"atMs":0,"createdMs":9223372036854775807}]})");
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(read->notes.size(), 2u);
  EXPECT_EQ(read->notes[0].at_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read->notes[0].created_ms, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read->notes[1].created_ms, std::numeric_limits<std::int64_t>::max());
}

TEST(ReviewLog, ClipPrefixesHaveOneLength) {
  const std::string blind(64, 'a');
  EXPECT_EQ(review_clip_prefix(blind), "review:k" + blind + ":");
  // 8 bytes of "review:k", 64 hex digits and the closing colon make 73.
  EXPECT_EQ(review_clip_prefix(blind).size(), 73u);
  EXPECT_EQ(review_doc_id(blind, "17"), "review:k" + blind + ":17");
}

}  // namespace
}  // namespace montaro::review
