// The worker's output read as lines and events: line ends, the cap, broken lines, and what each
// line's members become.

#include "app/transcripts/worker_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace montaro::transcripts::worker_lines_tests {
namespace {

struct Split {
  std::vector<std::string> lines;
  bool ok = true;
};

// Feeds the bytes in pieces of the given size, as reads from a pipe might cut them. It stops at
// the first refusal and then leaves out finish, so `lines` holds just what was handed on before
// the break.
Split split_in_pieces(std::string_view bytes, std::size_t piece) {
  Split out;
  WorkerLines lines;
  const WorkerLines::OnLine on_line = [&](std::string_view line) { out.lines.emplace_back(line); };
  while (!bytes.empty() && out.ok) {
    out.ok = lines.feed(bytes.substr(0, piece), on_line);
    // substr stops at the end by itself, but remove_prefix past the end is undefined, hence the
    // minimum for the last, shorter piece.
    bytes.remove_prefix(std::min(piece, bytes.size()));
  }
  if (out.ok) out.ok = lines.finish(on_line);
  return out;
}

TEST(WorkerLines, EndsLinesAtLineFeedsWhateverThePieces) {
  // With pieces of one byte, the "\r" and its "\n" arrive in separate calls; with 8192 the whole
  // text comes at once.
  for (std::size_t piece : {1u, 3u, 8192u}) {
    SCOPED_TRACE(piece);
    // Of "three\r\rx" nothing is removed, as its carriage returns don't stand right before the
    // line feed. The empty line between two line feeds counts, and "last" comes out through
    // finish.
    const Split split = split_in_pieces("one\r\ntwo\n\nthree\r\rx\nlast", piece);
    EXPECT_TRUE(split.ok);
    EXPECT_EQ(split.lines, (std::vector<std::string>{"one", "two", "", "three\r\rx", "last"}));
  }
}

TEST(WorkerLines, ALineOverTheCapOrNotUtf8BreaksTheReading) {
  const std::string at_cap(k_worker_line_cap, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    bool ok;
  };
  // At the cap, the line and its "\r" make 1048577 bytes, which feed lets through, and 1048576 are
  // left once the "\r" is off. With "b" in its place the length also passes feed, but hand_on
  // refuses it. The line of twice the cap is refused in feed, before any line feed is seen. The
  // lone "\xc3" starts a character that never ends, which shows only in finish.
  const Case cases[] = {
      {"at the cap, with CR LF", "x\n" + at_cap + "\r\ny", {"x", at_cap, "y"}, true},
      {"one byte over", "x\n" + at_cap + "b\ny\n", {"x"}, false},
      {"over, never ended", "x\n" + at_cap + at_cap, {"x"}, false},
      {"last line over", "x\n" + at_cap + "b", {"x"}, false},
      {"not UTF-8", "x\n\xff\xfe\ny\n", {"x"}, false},
      {"a surrogate", "\xed\xa0\x80\ny\n", {}, false},
      {"cut sequence at the end", "x\n\xc3", {"x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Split split = split_in_pieces(c.bytes, 8192);
    EXPECT_EQ(split.ok, c.ok);
    // Lines handed on before the break stay with the receiver; the "y" after it never arrives.
    EXPECT_EQ(split.lines, c.lines);
  }
}

// The last two lines begin with a good event, but anything after the object makes the whole line
// one to skip.
TEST(WorkerEvents, SkipsLinesThatAreNoKnownEvent) {
  for (const char* line :
       {"", "  ", "not json", "[1,2]", "\"info\"", "{}", "{\"type\":1}", "{\"type\":\"other\"}",
        "{\"type\":\"info\"} x", "{\"type\":\"info\"}{}"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(read_worker_event(line));
  }
}

TEST(WorkerEvents, TakesNumbersAndTextsOnlyOfTheirOwnType) {
  struct Case {
    const char* line;
    std::int64_t done_ms;
  };
  // A doneMs that is missing, fractional or a string becomes 0, and the event itself is still
  // given. 9223372036854775808 is one past the signed range, so it becomes 0 too and doesn't wrap
  // to a negative number.
  const Case cases[] = {
      {"{\"doneMs\":5000,\"type\":\"progress\"}", 5000},
      {" {\"type\":\"progress\",\"doneMs\":-7} ", -7},
      {"{\"doneMs\":1.5,\"type\":\"progress\"}", 0},
      {"{\"doneMs\":\"5\",\"type\":\"progress\"}", 0},
      {"{\"type\":\"progress\"}", 0},
      {"{\"doneMs\":9223372036854775807,\"type\":\"progress\"}", 9223372036854775807},
      {"{\"doneMs\":9223372036854775808,\"type\":\"progress\"}", 0},
      {"{\"doneMs\":-9223372036854775808,\"type\":\"progress\"}", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto event = read_worker_event(c.line);
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<WorkerProgress>(*event));
    EXPECT_EQ(std::get<WorkerProgress>(*event).done_ms, c.done_ms);
  }
  auto info = read_worker_event("{\"device\":\"CPU\",\"durationMs\":null,\"type\":\"info\"}");
  ASSERT_TRUE(info);
  EXPECT_EQ(std::get<WorkerInfo>(*info).device, "CPU");
  EXPECT_EQ(std::get<WorkerInfo>(*info).duration_ms, std::nullopt);
  // A member of the wrong type is lost alone: the device becomes none, while the duration beside
  // it is kept.
  auto odd_info = read_worker_event("{\"device\":7,\"durationMs\":11000,\"type\":\"info\"}");
  EXPECT_EQ(std::get<WorkerInfo>(*odd_info).device, std::nullopt);
  EXPECT_EQ(std::get<WorkerInfo>(*odd_info).duration_ms, 11000);
  EXPECT_EQ(
      std::get<WorkerDone>(*read_worker_event("{\"language\":\"en\",\"type\":\"done\"}")).language,
      "en");
  EXPECT_EQ(
      std::get<WorkerDone>(*read_worker_event("{\"language\":null,\"type\":\"done\"}")).language,
      std::nullopt);
  EXPECT_EQ(
      std::get<WorkerError>(*read_worker_event("{\"message\":\"a\",\"type\":\"error\"}")).message,
      "a");
  EXPECT_EQ(std::get<WorkerError>(*read_worker_event("{\"type\":\"error\"}")).message,
            std::nullopt);
  // This line has no words, which the record's reader would refuse, yet it is a segment event: the
  // members are not checked at this stage.
  auto segment = read_worker_event("{\"end\":2,\"start\":1,\"text\":\"Hi\",\"type\":\"segment\"}");
  ASSERT_TRUE(segment);
  EXPECT_EQ(std::get<WorkerSegmentLine>(*segment).object.find("text")->as_string(), "Hi");
}

TEST(WorkerEvents, MovesASegmentStartToItsFirstWordButNotPastItsEnd) {
  EXPECT_EQ(adjusted_segment_start(1000, 2000, 1200), 1200);
  EXPECT_EQ(adjusted_segment_start(1000, 2000, 2500), 2000);
  EXPECT_EQ(adjusted_segment_start(1000, 2000, 800), 1000);
  EXPECT_EQ(adjusted_segment_start(1000, 2000, std::nullopt), 1000);
  // The lowest possible number is fine as a word's start, since the values are just compared and
  // never subtracted.
  EXPECT_EQ(adjusted_segment_start(-5, 2000, INT64_MIN), -5);
}

}  // namespace
}  // namespace montaro::transcripts::worker_lines_tests
