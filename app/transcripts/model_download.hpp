#pragma once
// Fetching one model file: streamed to a ".part" file beside it, counted and hashed as it
// arrives, and moved into place only when size and SHA-256 both match.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/transcripts/model_files.hpp"
#include "base/clock.hpp"

namespace montaro::transcripts {

// A download in progress or the last failed one.
struct ModelDownload {
  std::uint64_t done = 0;  // speech-model bytes so far; 0 while the voice-activity model comes
  std::uint64_t total = k_speech_model_size;
  std::string status;  // "downloading", "checking" or "failed"
  std::optional<std::string> error;  // with "failed" only

  bool operator==(const ModelDownload&) const = default;
};

struct ModelFetch {
  ModelSource source;
  std::filesystem::path destination;
  bool counts_bytes = false;  // true for the speech model: records carry the received count
};

// Where progress records go; empty for the quiet fetch, which publishes nothing.
using ModelProgress = std::function<void(const ModelDownload&)>;

// Blocking: run it on the blocking pool. The stop flag is read before each chunk. Answers none
// on success, else the text the user is shown.
std::optional<std::string> download_model_file(const ModelFetch& fetch, const ModelHost& host,
                                               const std::atomic<bool>& stop,
                                               const ModelProgress& progress,
                                               const base::Clock& clock);

// The destination with its extension replaced by "part".
std::filesystem::path partial_path(const std::filesystem::path& destination);

}  // namespace montaro::transcripts
