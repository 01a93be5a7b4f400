#pragma once
// From one chunk's speech-library result to the segment lines worth writing: words from tokens,
// times placed in the file, zero-length segments mended, invented segments dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transcribe/chunking.hpp"
#include "transcribe/events.hpp"

namespace montaro::transcribe {

enum class Timing { dtw, tokens };

// What the library reports of a token; times in 10 ms units of the buffer it was given.
struct RawToken {
  int id = 0;
  std::optional<std::string> text;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::int64_t t_dtw = -1;
};

struct RawSegment {
  float no_speech_prob = 0;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  std::optional<std::string> text;
  std::vector<RawToken> tokens;
};

// Where the chunk lies: its span map, its own samples and its place in the file.
struct ChunkPlace {
  std::span<const SpeechSpan> spans;
  std::span<const float> samples;
  std::int64_t offset_ms = 0;
  std::int64_t chunk_ms = 0;
};

// A library time as milliseconds from the file's start.
std::int64_t file_time_ms(std::int64_t time, const ChunkPlace& place);

// The segments of one chunk that survive the filters, in order. `last_written` is the run's last
// written segment (compared against for repeats) and becomes the last one answered.
std::vector<Segment> assemble_segments(std::span<const RawSegment> result, const ChunkPlace& place,
                                       int end_of_text, Timing timing,
                                       std::optional<Segment>& last_written);

}  // namespace montaro::transcribe
