#pragma once
// The two model files transcription needs, where they live and where they come from.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace montaro::transcripts {

inline constexpr std::string_view k_speech_model_name = "ggml-large-v3-turbo-q5_0.bin";
inline constexpr std::string_view k_vad_model_name = "ggml-silero-v5.1.2.bin";
inline constexpr std::uint64_t k_speech_model_size = 574'041'195;
inline constexpr std::uint64_t k_vad_model_size = 885'098;

// One file on the model host: its address at a fixed revision, so the bytes never change, and
// what every received byte is checked against.
struct ModelSource {
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

// The host of both files and how long it may keep us waiting.
struct ModelHost {
  ModelSource speech;
  ModelSource vad;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds read_timeout{30'000};  // for the reply head, then between chunks
  bool allow_plain_http = false;  // the first address only; redirects always need https
  std::string ca_file;            // empty: the system's trust store
};

// The built-in host, or what a test swapped in.
ModelHost model_host();

// Tests only: replaces the built-in host until reset. The release build reads no environment
// variable and no file for this, so the addresses and digests stay the built-in ones.
void set_model_host_for_tests(ModelHost host);
void reset_model_host_for_tests();

// <data>/models/ggml-large-v3-turbo-q5_0.bin
std::filesystem::path speech_model_path(const std::filesystem::path& data_folder);
// The voice-activity model is always the speech model's sibling.
std::filesystem::path vad_model_path_beside(const std::filesystem::path& speech_model);

}  // namespace montaro::transcripts
