/*
 * Finds where to cut a chunk of sound and maps detected speech to the pieces of it that are passed
 * on. quiet_cut compares windows near the chunk's end by energy. spans_from_speech turns times
 * into padded, merged ranges and gives each an offset, and speech_buffer then copies samples by
 * that map, so both must see the same chunk.
 */
#include "transcribe/chunking.hpp"

#include <algorithm>
#include <cmath>

namespace montaro::transcribe {
namespace {

float sum_of_squares(std::span<const float> samples) {
  float sum = 0;
  for (float s : samples) sum += s * s;
  return sum;
}

// Whole samples from a time in 10 ms units: negatives as 0, fraction dropped.
std::size_t samples_at(float time) {
  // Written as a negated test so that NaN also gives 0 instead of reaching the cast.
  if (!(time > 0)) return 0;
  return static_cast<std::size_t>(std::floor(time)) * 160;
}

}  // namespace

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  return std::sqrt(sum_of_squares(samples) / static_cast<float>(samples.size()));
}

std::size_t quiet_cut(std::span<const float> chunk) {
  // A chunk shorter than the search range is searched from its start. One shorter than a single
  // window runs no loop, and the cut is then 3,200 or the chunk's end, whichever comes first.
  const std::size_t first = chunk.size() > k_search_samples ? chunk.size() - k_search_samples : 0;
  std::size_t best = first;
  float best_sum = 0;
  bool any = false;
  for (std::size_t start = first; start + k_window_samples <= chunk.size();
       start += k_window_step) {
    const float sum = sum_of_squares(chunk.subspan(start, k_window_samples));
    if (!any || sum < best_sum) {
      best = start;
      best_sum = sum;
      any = true;
    }
  }
  return std::min(best + k_cut_in_window, chunk.size());
}

std::vector<SpeechSpan> spans_from_speech(std::span<const SpeechTimes> speech,
                                          std::size_t chunk_length) {
  struct Range {
    std::size_t start, end;
  };
  std::vector<Range> kept;
  for (const SpeechTimes& s : speech) {
    const std::size_t start = samples_at(s.start);
    const std::size_t end = std::min(samples_at(s.end), chunk_length);
    const std::size_t padded_start = start < k_span_padding ? 0 : start - k_span_padding;
    const std::size_t padded_end = std::min(end + k_span_padding, chunk_length);
    // Only the last range is compared, so the stretches must come in order of start.
    if (!kept.empty() && padded_start <= kept.back().end + k_span_gap) {
      kept.back().end = std::max(kept.back().end, padded_end);
    } else if (padded_start < padded_end) {
      kept.push_back({padded_start, padded_end});
    }
  }
  std::vector<SpeechSpan> spans;
  std::uint64_t offset = 0;
  for (const Range& r : kept) {
    spans.push_back({offset, r.start, r.end - r.start});
    // The gap is counted after each span: with a first span of 9,600 samples, the second starts at
    // 14,400.
    offset += (r.end - r.start) + k_span_gap;
  }
  return spans;
}

std::vector<float> speech_buffer(std::span<const float> chunk, std::span<const SpeechSpan> spans) {
  if (spans.empty()) return {};
  // The last span sets the buffer's size, so spans must be in buffer order.
  const SpeechSpan& last = spans.back();
  std::vector<float> buffer(last.buffer_offset + last.length, 0.0F);
  for (const SpeechSpan& s : spans) {
    std::copy_n(chunk.begin() + static_cast<std::ptrdiff_t>(s.chunk_start), s.length,
                buffer.begin() + static_cast<std::ptrdiff_t>(s.buffer_offset));
  }
  return buffer;
}

}  // namespace montaro::transcribe
