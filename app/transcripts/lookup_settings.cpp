/*
 * Gathers the transcript state for the settings page, and lists and deletes the transcripts kept
 * on disk. Listing and clearing share one directory scan, so what is counted and what is deleted
 * follow the same rule. Clearing also drops finished jobs from the in-memory table, which would
 * otherwise go on answering for files that are gone.
 */
#include "app/transcripts/lookup_settings.hpp"

#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/model_state.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_lookups.hpp"
#include "app/transcripts/transcript_queue.hpp"

namespace montaro::transcripts {
namespace {

// The text after the last dot, compared exactly; a name whose only dot leads it has none.
bool lookup_kept_name(const std::string& name) {
  // "a.json" passes. "a.json.tmp" fails because its last dot leads to "tmp", ".json" because its
  // dot is at position 0, and "a.JSON" because case counts.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

TranscriptSettings transcript_settings(core::App& app, core::AppState& state) {
  TranscriptSettings reply;
  reply.enabled = transcripts_ready(state);
  reply.model_size = k_speech_model_size;
  // The setting and the disk are read under the download record's lock, in its order: the
  // download state, then the database.
  with_model_download(state, [&](const std::optional<ModelDownload>& record) {
    reply.download = record;
    reply.device = core::get_setting(state, "transcripts_device");
    reply.helper_missing =
        !find_worker_exe(app, false).has_value() && !find_worker_exe(app, true).has_value();
  });
  return reply;
}

std::vector<KeptTranscriptFile> kept_transcript_files(const std::filesystem::path& data_folder) {
  std::vector<KeptTranscriptFile> files;
  std::error_code failed;
  // When the folder can't be opened, `failed` is set and the loop never starts, so the list comes
  // back empty.
  std::filesystem::directory_iterator it(transcript_cache_folder(data_folder), failed);
  for (; !failed && it != std::filesystem::directory_iterator(); it.increment(failed)) {
    const std::filesystem::directory_entry& entry = *it;
    if (!lookup_kept_name(entry.path().filename().string())) continue;
    // Separate from `failed`, so one unreadable entry is skipped without ending the scan.
    std::error_code unread;
    if (!entry.is_regular_file(unread) || unread) continue;
    const std::uintmax_t size = entry.file_size(unread);
    if (unread) continue;
    files.push_back({entry.path(), size});
  }
  return files;
}

std::uint64_t clear_kept_transcripts(core::AppState& state) {
  std::uint64_t deleted = 0;
  for (const KeptTranscriptFile& file : kept_transcript_files(state.data_folder())) {
    std::error_code failed;
    // `remove` returns false without an error when the file has already gone, so only files
    // deleted here are counted.
    if (std::filesystem::remove(file.path, failed) && !failed) ++deleted;
  }
  transcript_tables(state).jobs.remove_finished();
  return deleted;
}

}  // namespace montaro::transcripts
