#pragma once
// A media file's first sound stream, decoded as it is needed into 32-bit float mono samples at
// 16 kHz.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace montaro::transcribe {

inline constexpr std::size_t k_samples_per_second = 16'000;

class SoundReader {
 public:
  SoundReader(SoundReader&&) noexcept;
  SoundReader& operator=(SoundReader&&) noexcept;
  ~SoundReader();

  // The container's duration; none when it is unknown or zero.
  std::optional<std::uint64_t> duration_ms() const { return duration_ms_; }
  bool ended() const { return ended_; }
  std::size_t buffered() const { return buffer_.size(); }

  // Decodes until at least n samples wait or the stream has ended.
  base::Status read_samples(std::size_t n);
  // Up to n samples from the front; an empty list once the sound is over.
  base::Result<std::vector<float>> take_samples(std::size_t n);
  // Puts samples back in front of the ones waiting, in their order.
  void put_back_samples(std::vector<float> samples);

  struct Decoder;

 private:
  friend base::Result<SoundReader> open_sound(const std::string& path);
  explicit SoundReader(std::unique_ptr<Decoder> decoder, std::optional<std::uint64_t> duration_ms);

  std::unique_ptr<Decoder> decoder_;
  std::vector<float> buffer_;
  bool ended_ = false;
  std::optional<std::uint64_t> duration_ms_;
};

base::Result<SoundReader> open_sound(const std::string& path);

// "the description (0xXXXXXXXX)" for a decoder status, or only the code when it has no text.
std::string decoder_error_text(int status);
base::Error codec_missing_error(int status);
base::Error no_sound_error();

}  // namespace montaro::transcribe
