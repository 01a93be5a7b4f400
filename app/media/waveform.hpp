#pragma once
// The two small pictures of a sound stream the review window draws: waveform bytes (the peak of
// every 5 ms, -60..0 dBFS onto 0..255) and levels (the RMS of every 100 ms in dB above -90 dBFS),
// from the encoder's 2000 Hz 16-bit PCM. Pure.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace montaro::media {

inline constexpr std::uint32_t k_pcm_rate = 2000;   // samples per second per channel
inline constexpr std::size_t k_peak_window = 10;    // frames per waveform byte (5 ms)
inline constexpr std::size_t k_level_window = 200;  // frames per level byte (100 ms)

using ByteList = std::vector<std::uint8_t>;

// Signed 16-bit little-endian samples, two bytes at a time; an odd last byte is ignored.
std::vector<std::int16_t> pcm_samples(std::string_view bytes);

// The byte of one window's largest absolute sample (32768 for -32768).
std::uint8_t peak_byte(std::uint32_t peak);
// The byte of one window's mean of (sample / 32768)².
std::uint8_t level_byte(double mean_square);

// One byte list per channel of interleaved samples; `channels` at least 1. A channel with no
// sample in a short last window gets 0 there.
std::vector<ByteList> track_peaks(std::span<const std::int16_t> samples, std::size_t channels);
std::vector<ByteList> track_levels(std::span<const std::int16_t> samples, std::size_t channels);

}  // namespace montaro::media
