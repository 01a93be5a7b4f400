/*
 * Pins the cut position, the silence gate, the span map and the speech buffer to exact sample
 * counts. The cut tests silence chosen windows in an otherwise even, loud chunk, so only the
 * silent place can win. The span cases give times in 10 ms units and expect offsets in samples,
 * 160 to the unit.
 */
#include "transcribe/chunking.hpp"

#include <gtest/gtest.h>

namespace montaro::transcribe {
namespace {

std::vector<float> loud(std::size_t n) { return std::vector<float>(n, 0.5F); }

TEST(Chunking, AFullChunkIsCutInTheQuietestWindowOfItsLastTenSeconds) {
  auto chunk = loud(k_chunk_samples);
  // Quiet from 113.0 s to 113.4 s: the window starting there wins, the cut lies 0.2 s in.
  for (std::size_t i = 113 * 16000; i < 113 * 16000 + 6400; ++i) chunk[i] = 0.0F;
  EXPECT_EQ(quiet_cut(chunk), 113 * 16000 + 3200U);
}

TEST(Chunking, QuietOutsideTheLastTenSecondsIsNotSeen) {
  auto chunk = loud(k_chunk_samples);
  // This silence ends at 101 s, while the search starts at 1,920,000 - 160,000 = 1,760,000
  // samples, which is 110 s.
  for (std::size_t i = 100 * 16000; i < 101 * 16000; ++i) chunk[i] = 0.0F;
  // All windows in 110..120 s are equal, so the first one wins.
  EXPECT_EQ(quiet_cut(chunk), 110 * 16000 + 3200U);
}

TEST(Chunking, EqualWindowsPickTheEarlierOne) {
  auto chunk = loud(k_chunk_samples);
  // Both silent windows sum to exactly 0, so the result depends on the strict comparison that
  // keeps the first one found.
  for (std::size_t start : {std::size_t{112} * 16000, std::size_t{118} * 16000}) {
    for (std::size_t i = start; i < start + 6400; ++i) chunk[i] = 0.0F;
  }
  EXPECT_EQ(quiet_cut(chunk), 112 * 16000 + 3200U);
}

TEST(Chunking, TheLastWindowEndsWithinTheChunk) {
  auto chunk = loud(k_chunk_samples);
  // This window starts 153,600 samples into the search range, exactly 96 steps of 1,600, so it is
  // reached only because the loop admits a window that ends at the chunk's end.
  for (std::size_t i = k_chunk_samples - 6400; i < k_chunk_samples; ++i) chunk[i] = 0.0F;
  EXPECT_EQ(quiet_cut(chunk), k_chunk_samples - 6400 + 3200);
}

TEST(Chunking, RmsAndTheSilenceGate) {
  EXPECT_FLOAT_EQ(rms(std::vector<float>{0.5F, -0.5F, 0.5F, -0.5F}), 0.5F);
  EXPECT_EQ(rms({}), 0.0F);
  // The gate is a strict comparison: sound exactly at the limit still counts as silence.
  EXPECT_FALSE(rms(std::vector<float>(1000, 0.0001F)) > k_silence_rms);
  EXPECT_TRUE(rms(std::vector<float>(1000, 0.0002F)) > k_silence_rms);
}

TEST(Chunking, SpeechSpans) {
  // In the first case 150 ends at 24,000 + 3,200 = 27,200 and 190 starts at 30,400 - 3,200 =
  // 27,200, so the two join.
  const struct {
    const char* name;
    std::vector<SpeechTimes> speech;
    std::size_t chunk;
    std::vector<SpeechSpan> spans;
  } cases[] = {
      {"a gap below 0.3 s once padded joins two stretches: 1.0-1.5 s and 1.9-2.2 s give 0.8-2.4 s",
       {{100, 150}, {190, 220}},
       160000,
       {{0, 12800, 25600}}},
      {"far apart: two spans, 0.3 s of silence between them in the buffer",
       {{100, 120}, {1000, 1020}},
       320000,
       {{0, 12800, 9600}, {9600 + 4800, 156800, 9600}}},
      {"padding stops at the chunk's edges", {{5, 290}}, 48000, {{0, 0, 48000}}},
      {"negative times count as 0, fractions are dropped", {{-3, 10.9F}}, 160000, {{0, 0, 4800}}},
      {"a stretch past the chunk's end is clipped", {{100, 9999}}, 20000, {{0, 12800, 7200}}},
      {"a stretch that pads to nothing is dropped", {{300, 300}}, 1000, {}},
      {"no speech, no spans", {}, 160000, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(spans_from_speech(c.speech, c.chunk), c.spans) << c.name;
}

TEST(Chunking, TheSpeechBufferHoldsEachSpanAtItsPlace) {
  std::vector<float> chunk(20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i + 1);
  // The buffer is 5 + 2 = 7 long; samples 3 and 4 of it belong to no span and stay zero.
  const std::vector<SpeechSpan> spans{{0, 2, 3}, {5, 10, 2}};
  EXPECT_EQ(speech_buffer(chunk, spans), (std::vector<float>{3, 4, 5, 0, 0, 11, 12}));
  EXPECT_TRUE(speech_buffer(chunk, {}).empty());
}

}  // namespace
}  // namespace montaro::transcribe
