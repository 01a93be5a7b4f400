#pragma once
// What the settings page shows of transcripts, and the kept transcripts it counts and clears.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/transcripts/model_download.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::transcripts {

constexpr auto json_record(const ModelDownload*) {
  return json::record<ModelDownload>("ModelDownload", json::field("done", &ModelDownload::done),
                                     json::field("total", &ModelDownload::total),
                                     json::field("status", &ModelDownload::status),
                                     json::field("error", &ModelDownload::error));
}

struct TranscriptSettings {
  bool enabled = false;
  std::uint64_t model_size = 0;
  std::optional<ModelDownload> download;
  std::optional<std::string> device;  // of the last worker run
  bool helper_missing = false;        // neither build of the worker program is there
};
constexpr auto json_record(const TranscriptSettings*) {
  using S = TranscriptSettings;
  return json::record<S>("TranscriptSettings", json::field("enabled", &S::enabled),
                         json::field("modelSize", &S::model_size),
                         json::field("download", &S::download), json::field("device", &S::device),
                         json::field("helperMissing", &S::helper_missing));
}

TranscriptSettings transcript_settings(core::App& app, core::AppState& state);

// One kept transcript as the folder listing reports it.
struct KeptTranscriptFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};
// The "<name>.json" files of the cache folder; none when it can't be listed. Entries the listing
// can't read are left out, and so are the ".tmp" files of a record being written.
std::vector<KeptTranscriptFile> kept_transcript_files(const std::filesystem::path& data_folder);

// Deletes every kept transcript it can, then drops the finished jobs, so the lookups start again
// from the cache; running and waiting jobs stay. Answers how many files went.
std::uint64_t clear_kept_transcripts(core::AppState& state);

}  // namespace montaro::transcripts
