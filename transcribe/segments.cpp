/*
 * Turns the speech library's raw segments for one chunk into the segments to be written. Raw
 * segments are first collected with their words and file times, then those without length are
 * mended, and last the ones over no sound, over near silence or repeating their predecessor are
 * dropped. Mending has to come before dropping, because it looks at the next segment and the sound
 * check needs a length. Times move between three scales: 10 ms units of the buffer, samples of the
 * chunk at 16 per ms, and milliseconds of the file.
 */
#include "transcribe/segments.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "transcribe/text.hpp"

namespace montaro::transcribe {
namespace {

constexpr float k_no_speech_limit = 0.6F;
// About 0.0032 as an rms level, where full scale is 1.
constexpr double k_quiet_dbfs = -50.0;

std::vector<Word> build_words(const RawSegment& segment, const ChunkPlace& place, int end_of_text,
                              Timing timing) {
  std::vector<Word> words;
  for (const RawToken& token : segment.tokens) {
    if (token.id >= end_of_text) continue;  // timestamps and other special tokens
    std::int64_t start = 0;
    std::int64_t end = 0;
    // A negative t_dtw means none was reported, so that token falls back to its own start and end
    // even in dtw mode.
    if (timing == Timing::tokens || token.t_dtw < 0) {
      start = file_time_ms(token.t0, place);
      end = file_time_ms(token.t1, place);
    } else {
      start = end = file_time_ms(token.t_dtw, place);
    }
    const std::string text =
        token.text ? base::lossy_utf8(*token.text, base::Lossy::each_maximal_part) : std::string();
    // The order matters: back() needs a word and front() needs a character. An empty token opens a
    // word of its own, which a following token without a blank then joins.
    if (words.empty() || text.empty() || text.front() == ' ') {
      words.push_back({start, end, std::string(base::trim_white_space_start(text))});
    } else {
      words.back().text += text;
      words.back().end = std::max(words.back().end, end);
    }
  }
  // Blank words go before the dtw ends are set, so that a word ends at the start of one that is
  // really kept.
  std::erase_if(words, [](const Word& w) { return base::trim_white_space(w.text).empty(); });
  if (timing == Timing::dtw) {
    const std::int64_t segment_end = file_time_ms(segment.t1, place);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::int64_t next = i + 1 < words.size() ? words[i + 1].start : segment_end;
      // Aligned times can run backwards. A word at 60300 followed by one at 60200 keeps 60300 as
      // its end instead of ending before it starts.
      words[i].end = std::max(words[i].start, next);
    }
  }
  return words;
}

std::vector<Segment> collect(std::span<const RawSegment> result, const ChunkPlace& place,
                             int end_of_text, Timing timing) {
  std::vector<Segment> segments;
  for (const RawSegment& raw : result) {
    if (raw.no_speech_prob > k_no_speech_limit || !raw.text) continue;
    std::vector<Word> words = build_words(raw, place, end_of_text, timing);
    const std::string text(
        base::trim_white_space(base::lossy_utf8(*raw.text, base::Lossy::each_maximal_part)));
    if (text.empty()) continue;
    segments.push_back(
        {file_time_ms(raw.t0, place), file_time_ms(raw.t1, place), text, std::move(words)});
  }
  return segments;
}

std::int64_t chunk_samples_at(std::int64_t ms, const ChunkPlace& place) {
  // Times before the chunk become 0. There is no upper bound here; a caller that indexes samples
  // must clamp the result.
  return std::max<std::int64_t>(ms - place.offset_ms, 0) * 16;
}

void mend(std::vector<Segment>& segments, const ChunkPlace& place) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Segment& s = segments[i];
    if (s.end > s.start) continue;
    // Tried from best to weakest evidence: the words' own span, then the next segment's start,
    // then the end of the speech.
    if (!s.words.empty() && s.words.front().start < s.words.back().end) {
      s.start = s.words.front().start;
      s.end = s.words.back().end;
    } else if (i + 1 < segments.size() && segments[i + 1].start > s.start) {
      s.end = std::max(s.start + 1, segments[i + 1].start);
    } else {
      // The end of the speech span it lies in, never past the chunk's end.
      const auto position = static_cast<std::uint64_t>(chunk_samples_at(s.start, place));
      std::uint64_t span_end = position;
      for (const SpeechSpan& span : place.spans) {
        // Spans are in ascending order, so the first one ending after the position is taken. If
        // none does, span_end stays at the position and the segment gets the minimum length of 1
        // ms.
        if (span.chunk_start + span.length > position) {
          span_end = span.chunk_start + span.length;
          break;
        }
      }
      const std::int64_t limit =
          std::min(place.offset_ms + static_cast<std::int64_t>(span_end / 16),
                   place.offset_ms + place.chunk_ms);
      s.end = std::max(s.start + 1, limit);
    }
  }
}

double level_dbfs(std::span<const float> samples) {
  float sum = 0;
  for (float v : samples) sum += v * v;
  // Needs at least one sample; the caller has already left out empty ranges.
  const float mean = sum / static_cast<float>(samples.size());
  const float root = std::sqrt(mean);
  // The floor turns pure silence into -200 dB instead of the logarithm of zero.
  return 20.0 * std::log10(std::max(static_cast<double>(root), 1e-10));
}

bool repeats(const Segment& previous, const Segment& segment) {
  return equal_ignoring_ascii_case(base::trim_white_space(previous.text),
                                   base::trim_white_space(segment.text)) &&
         segment.start < std::max(previous.start + 1, previous.end);
}

}  // namespace

std::int64_t file_time_ms(std::int64_t time, const ChunkPlace& place) {
  // One library unit is 160 samples; negative times count as 0.
  const auto p = static_cast<std::uint64_t>(std::max<std::int64_t>(time, 0)) * 160;
  std::uint64_t chunk_position = p;
  if (!place.spans.empty()) {
    // The last span that starts at or before p.
    auto it =
        std::upper_bound(place.spans.begin(), place.spans.end(), p,
                         [](std::uint64_t v, const SpeechSpan& s) { return v < s.buffer_offset; });
    const SpeechSpan& span = it == place.spans.begin() ? *it : *(it - 1);
    // With spans {0, 12800, 9600} and {14400, 156800, 9600}, time 75 is p = 12000, in the gap
    // between them. It is held to the first span's 9600 samples and lands at 22400, or 1400 ms
    // into the chunk.
    const std::uint64_t into = p > span.buffer_offset ? p - span.buffer_offset : 0;
    chunk_position = span.chunk_start + std::min(into, span.length);
  }
  return place.offset_ms + static_cast<std::int64_t>(chunk_position / 16);
}

std::vector<Segment> assemble_segments(std::span<const RawSegment> result, const ChunkPlace& place,
                                       int end_of_text, Timing timing,
                                       std::optional<Segment>& last_written) {
  std::vector<Segment> segments = collect(result, place, end_of_text, timing);
  mend(segments, place);
  std::vector<Segment> kept;
  const auto count = static_cast<std::int64_t>(place.samples.size());
  for (Segment& s : segments) {
    const std::int64_t a = std::min(chunk_samples_at(s.start, place), count);
    const std::int64_t b = std::min(chunk_samples_at(s.end, place), count);
    // Drops what lies past the sound: in a 10 s chunk at 60 s, a start of 1200 is held to 70000
    // and mended to end at 70001, and both become sample 160,000.
    if (a >= b) continue;
    if (level_dbfs(place.samples.subspan(static_cast<std::size_t>(a),
                                         static_cast<std::size_t>(b - a))) < k_quiet_dbfs) {
      continue;
    }
    // Within a chunk the last kept segment counts, and for the first one the last of earlier
    // chunks. Dropped segments are never compared against.
    const Segment* previous = !kept.empty()  ? &kept.back()
                              : last_written ? &*last_written
                                             : nullptr;
    if (previous && repeats(*previous, s)) continue;
    kept.push_back(std::move(s));
  }
  // A chunk that keeps nothing leaves the earlier segment in place for the next comparison.
  if (!kept.empty()) last_written = kept.back();
  return kept;
}

}  // namespace montaro::transcribe
