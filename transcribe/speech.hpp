#pragma once
// The speech library as the run sees it: load a model, transcribe one buffer, read its segments
// and tokens. The real one wraps whisper.cpp; tests give fake token data.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "transcribe/chunking.hpp"
#include "transcribe/segments.hpp"

namespace montaro::transcribe {

struct ModelOptions {
  Timing timing = Timing::dtw;
  std::uint64_t dtw_mem_mib = 128;
};

struct DecodeOptions {
  std::string language;  // "auto" detects
  int threads = 4;
};

class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
  virtual int end_of_text() const = 0;
  virtual base::Status transcribe(std::span<const float> samples, const DecodeOptions& options) = 0;
  // The last transcription's segments with their tokens.
  virtual std::vector<RawSegment> segments() const = 0;
  // The language code the last transcription detected, if the library names one.
  virtual std::optional<std::string> detected_language() const = 0;
};

class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  virtual base::Result<std::vector<SpeechTimes>> speech(std::span<const float> samples) = 0;
};

// One build's speech library.
struct SpeechBackend {
  std::function<std::string()> device_name;
  std::function<base::Result<std::unique_ptr<SpeechModel>>(const std::string& path,
                                                           const ModelOptions& options)>
      load_model;
  std::function<base::Result<std::unique_ptr<SpeechDetector>>(const std::string& path)>
      load_detector;
};

}  // namespace montaro::transcribe
