/*
 * Feeds hand-made library results through the segment assembly and checks times, words, mending
 * and filters. The shared chunk is evenly loud and placed at 60 s, so a library time t comes out
 * as 60000 + 10 * t and a test changes only what it is about. Most tests go through assemble(),
 * which begins with no last written segment; the test across chunks calls assemble_segments itself
 * to carry that segment over.
 */
#include "transcribe/segments.hpp"

#include <gtest/gtest.h>

namespace montaro::transcribe {
namespace {

// The tests rely only on the order: ids from here up are special tokens, and the default id 100 is
// text.
constexpr int k_eot = 50257;

// The default dtw of -1 stands for no aligned time.
RawToken token(const char* text, std::int64_t t0, std::int64_t t1, std::int64_t dtw = -1,
               int id = 100) {
  return {id, std::string(text), t0, t1, dtw};
}

// A chunk of loud sound at 60 s in the file, without voice-activity detection.
struct Chunk {
  // The level 0.1 is -20 dBFS, well above the quiet limit, so the level filter drops nothing
  // unless a test lowers some samples.
  explicit Chunk(std::size_t count = 10 * 16000, float level = 0.1F)
      : samples(count, level), spans{{0, 0, count}} {}
  // The result only views this object's vectors, so the chunk must outlive it and must not be
  // resized meanwhile.
  ChunkPlace place() const {
    return {spans, samples, 60000, static_cast<std::int64_t>(samples.size() / 16)};
  }
  std::vector<float> samples;
  std::vector<SpeechSpan> spans;
};

std::vector<Segment> assemble(const std::vector<RawSegment>& raw, const Chunk& chunk,
                              Timing timing = Timing::tokens) {
  std::optional<Segment> last;
  return assemble_segments(raw, chunk.place(), k_eot, timing, last);
}

TEST(Segments, FileTimesUndoTheChunkOffsetAndTheSpanMap) {
  std::vector<float> samples(320000);
  // Each span holds 0.6 s of speech, and the buffer has 0.3 s of silence between them. Time 75
  // falls into that silence, time 90 is sample 14400, the second span's first.
  const std::vector<SpeechSpan> spans{{0, 12800, 9600}, {14400, 156800, 9600}};
  const ChunkPlace place{spans, samples, 120000, 20000};
  const struct {
    std::int64_t t;
    std::int64_t ms;
  } cases[] = {
      {0, 120000 + 800},  // the first span begins 0.8 s into the chunk
      {30, 120000 + 800 + 300}, {60, 120000 + 800 + 600},  // its end
      {75, 120000 + 800 + 600},  // the silence between spans lands on the earlier span's end
      {90, 120000 + 9800},       // the second span's start
      {-5, 120000 + 800},
  };
  for (const auto& c : cases) EXPECT_EQ(file_time_ms(c.t, place), c.ms) << c.t;

  // Time 500 would be 5 s, but the only span is 1 s long, so the result stops at 1000.
  const std::vector<SpeechSpan> whole{{0, 0, 16000}};
  const ChunkPlace plain{whole, samples, 0, 1000};
  EXPECT_EQ(file_time_ms(50, plain), 500);
  EXPECT_EQ(file_time_ms(500, plain), 1000);  // never past the chunk's end
}

TEST(Segments, WordsFromTokens) {
  const Chunk chunk;
  const struct {
    const char* name;
    std::vector<RawToken> tokens;
    std::vector<Word> words;
  } cases[] = {
      {"a blank starts a word; a comma joins the word before and extends its end",
       {token(" Hello", 0, 40), token(",", 40, 60), token(" world", 70, 100)},
       {{60000, 60600, "Hello,"}, {60700, 61000, "world"}}},
      {"a token without a leading blank at the start begins the first word",
       {token("Hi", 10, 20), token("ya", 20, 30)},
       {{60100, 60300, "Hiya"}}},
      {"special tokens are left out; an empty token starts a word that is then dropped",
       {token("[_BEG_]", 0, 0, -1, k_eot + 1), token(" one", 0, 10), token("", 10, 10),
        token("\xff", 10, 20)},
       {{60000, 60100, "one"}, {60100, 60200, "\xEF\xBF\xBD"}}},
      {"words of white space only are dropped",
       {token(" ", 0, 10), token(" \xE3\x80\x80", 10, 20)},
       {}},
      {"a segment of special tokens only has no words",
       {token("[_TT_1]", 0, 0, -1, k_eot + 5)},
       {}},
  };
  // In the third case the empty token opens a word at 60100 and the invalid byte, having no
  // leading blank, joins it. The word thus survives as a replacement character with that start.
  for (const auto& c : cases) {
    const auto segments = assemble({{0.1F, 0, 100, " text ", c.tokens}}, chunk);
    ASSERT_EQ(segments.size(), 1U) << c.name;
    EXPECT_EQ(segments[0].words, c.words) << c.name;
    EXPECT_EQ(segments[0].text, "text");
  }
}

TEST(Segments, DtwWordsEndWhereTheNextStartsAndTheLastAtTheSegmentEnd) {
  const Chunk chunk;
  const auto segments =
      assemble({{0.1F,
                 0,
                 200,
                 "a b c",
                 {token(" a", 0, 10, 30), token(" b", 10, 20, 20), token(" c", 20, 30, -1)}}},
               chunk, Timing::dtw);
  ASSERT_EQ(segments.size(), 1U);
  // "a" is aligned after "b", so its end stays at its own start instead of going back to 60200.
  // "c" has no aligned time and starts at its t0; its own end of 60300 gives way to the segment's
  // end.
  EXPECT_EQ(segments[0].words,
            (std::vector<Word>{{60300, 60300, "a"}, {60200, 60200, "b"}, {60200, 62000, "c"}}));
}

TEST(Segments, ZeroLengthSegmentsAreMended) {
  const Chunk chunk;
  const auto segments = assemble(
      {
          {0.1F, 100, 100, "with words", {token(" with", 100, 150), token(" words", 150, 180)}},
          {0.1F, 300, 300, "no words", {}},
          {0.1F, 500, 500, "next", {}},
          {0.1F, 900, 900, "last", {}},
      },
      chunk);
  // All four survive because mending comes first; without a length each would be dropped as
  // covering no sound.
  ASSERT_EQ(segments.size(), 4U);
  EXPECT_EQ(segments[0].start, 61000);
  EXPECT_EQ(segments[0].end, 61800);  // its words' span
  EXPECT_EQ(segments[1].end, 65000);  // where the next one starts
  EXPECT_EQ(segments[2].end, 69000);
  EXPECT_EQ(segments[3].end, 70000);  // the end of its speech span, which is the chunk's end
}

TEST(Segments, TheLastZeroLengthSegmentEndsAtItsSpansEnd) {
  Chunk chunk(10 * 16000);
  // The spans cover 0 to 3 s and 5 to 7 s of the chunk. The segment starts at 1 s, inside the
  // first, so it is extended to 3 s and not to the chunk's end at 10 s.
  chunk.spans = {{0, 0, 3 * 16000}, {3 * 16000 + 4800, 5 * 16000, 2 * 16000}};
  const auto segments = assemble({{0.1F, 100, 100, "first span", {}}}, chunk);
  ASSERT_EQ(segments.size(), 1U);
  EXPECT_EQ(segments[0].start, 61000);
  EXPECT_EQ(segments[0].end, 63000);
}

TEST(Segments, FiltersDropInventedSegments) {
  Chunk chunk;
  // 2 s to 3 s of the chunk is at -60 dBFS.
  for (std::size_t i = 2 * 16000; i < 3 * 16000; ++i) chunk.samples[i] = 0.001F;
  // The second "thank you" starts at 64500, before the first ends at 65000, and is dropped. The
  // third starts right at 65000 and stays. The last one lies at 12 s in a 10 s chunk, so no
  // samples are left under it.
  const auto segments = assemble(
      {
          {0.61F, 0, 50, "unlikely speech", {}},
          {0.6F, 50, 100, "exactly 0.6 is kept", {}},
          {0.0F, 200, 300, "in near silence", {}},
          {0.0F, 300, 400, "  ", {}},
          {0.0F, 400, 500, "thank you.", {}},
          {0.0F, 450, 550, "Thank you.", {}},  // repeats and starts before the previous end
          {0.0F, 500, 600, "THANK YOU.", {}},  // the same text from the previous end on is kept
          {0.0F, 1200, 1300, "past the sound", {}},
      },
      chunk);
  std::vector<std::string> texts;
  for (const auto& s : segments) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"exactly 0.6 is kept", "thank you.", "THANK YOU."}));
}

TEST(Segments, TheRepeatFilterReachesAcrossChunks) {
  const Chunk chunk;
  // The earlier segment ends at 60500, inside this chunk. A repeat at 60000 is dropped despite the
  // other case and the outer blanks, while one at 60600 starts after that end and is written.
  std::optional<Segment> last = Segment{59000, 60500, " Hello there ", {}};
  const auto place = chunk.place();
  auto segments = assemble_segments(std::vector<RawSegment>{{0.0F, 0, 100, "hello there", {}}},
                                    place, k_eot, Timing::tokens, last);
  EXPECT_TRUE(segments.empty());
  EXPECT_EQ(last->text, " Hello there ");  // nothing written, the last one stays
  segments = assemble_segments(std::vector<RawSegment>{{0.0F, 60, 100, "hello there", {}}}, place,
                               k_eot, Timing::tokens, last);
  ASSERT_EQ(segments.size(), 1U);
  // The kept segment has taken the place of the earlier one for later comparisons.
  EXPECT_EQ(last->start, 60600);
}

TEST(Segments, ASegmentWithoutTextFromTheLibraryIsSkipped) {
  const Chunk chunk;
  // The token has usable text, but a segment's text is never put together from its tokens.
  EXPECT_TRUE(assemble({{0.0F, 0, 100, std::nullopt, {token(" a", 0, 10)}}}, chunk).empty());
}

}  // namespace
}  // namespace montaro::transcribe
