#pragma once
// Cutting the sound into chunks and, with voice-activity detection, into the speech of a chunk.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace montaro::transcribe {

inline constexpr std::size_t k_chunk_samples = 1'920'000;  // 120 s
inline constexpr std::size_t k_search_samples = 160'000;   // the last 10 s of a full chunk
inline constexpr std::size_t k_window_samples = 6'400;     // 0.4 s
inline constexpr std::size_t k_window_step = 1'600;        // 0.1 s
inline constexpr std::size_t k_cut_in_window = 3'200;      // 0.2 s
inline constexpr float k_silence_rms = 0.0001F;
inline constexpr std::size_t k_span_padding = 3'200;  // 0.2 s
inline constexpr std::size_t k_span_gap = 4'800;      // 0.3 s

// One piece of a chunk that is transcribed, and where it lies in the buffer handed on.
struct SpeechSpan {
  std::uint64_t buffer_offset = 0;
  std::uint64_t chunk_start = 0;
  std::uint64_t length = 0;
  bool operator==(const SpeechSpan&) const = default;
};

// A stretch of speech as voice-activity detection reports it, in 10 ms units.
struct SpeechTimes {
  float start = 0;
  float end = 0;
};

// Root mean square of the samples, summed in 32-bit float in sample order.
float rms(std::span<const float> samples);
// Where a full chunk is cut: 0.2 s into the quietest 0.4 s window of its last 10 s, the earlier
// window winning a tie.
std::size_t quiet_cut(std::span<const float> chunk);

// The chunk's span map from detected speech: padded, merged across short gaps, placed in the
// buffer with 0.3 s of silence between spans.
std::vector<SpeechSpan> spans_from_speech(std::span<const SpeechTimes> speech,
                                          std::size_t chunk_length);
// The buffer that holds each span's samples at its place, zeros between them.
std::vector<float> speech_buffer(std::span<const float> chunk, std::span<const SpeechSpan> spans);

}  // namespace montaro::transcribe
