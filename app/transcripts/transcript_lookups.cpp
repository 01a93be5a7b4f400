#include "app/transcripts/transcript_lookups.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_queue.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "base/error_domain.hpp"

namespace montaro::transcripts {
namespace {

// Only a content key names the same media on every PC, so only it is looked for or published in
// a workspace; a sound-track suffix after the digest keeps it a content key.
bool lookup_content_key(std::string_view key) {
  if (key.size() < 64) return false;
  return std::all_of(key.begin(), key.begin() + 64,
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool lookup_regular_file(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// A record with nothing in it yet: the "off" answer (version 0) or a new request's first state.
Transcript lookup_empty_record(const std::string& key, TranscriptStatus status,
                               std::uint32_t version) {
  Transcript record;
  record.key = key;
  record.status = status;
  record.version = version;
  return record;
}

bool lookup_shared_in(const Transcript& record, const TranscriptShare& share) {
  return std::find(record.shared_in.begin(), record.shared_in.end(), share.workspace.value) !=
         record.shared_in.end();
}

// A kept or running record is answered as it is; a finished one not yet in the share's workspace
// is published once, however often the page asks while the upload runs.
void lookup_publish_if_due(core::App& app, TranscriptTables& tables, const Transcript& record,
                           const std::optional<TranscriptShare>& share) {
  if (!share || record.status != TranscriptStatus::done || lookup_shared_in(record, *share)) return;
  if (!tables.transcripts_publishing.add_if_absent(record.key)) return;
  start_publish_transcript_task(app, record.key, *share);
}

}  // namespace

Transcript transcript_state(core::App& app, const std::filesystem::path& path,
                            const std::string& key, std::optional<TranscriptShare> share,
                            bool again) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) return lookup_empty_record(key, TranscriptStatus::off, 0);
  if (share && !lookup_content_key(key)) share.reset();
  TranscriptTables& tables = transcript_tables(*state);

  std::optional<Transcript> found;
  if (auto job = tables.jobs.copy(key)) found = std::move(job->transcript);
  if (!found) found = read_cached_transcript(state->data_folder(), key);
  if (found) {
    lookup_publish_if_due(app, tables, *found, share);
    return std::move(*found);
  }

  if (!transcripts_ready(*state)) return lookup_empty_record(key, TranscriptStatus::off, 0);

  const bool look_first = share && !again;
  Transcript record =
      lookup_empty_record(key, look_first ? TranscriptStatus::looking : TranscriptStatus::waiting,
                          k_transcript_version);
  TranscriptJob job;
  job.transcript = record;
  job.path = path;
  job.share = share;
  job.again = again;
  tables.jobs.put(std::move(job));
  if (look_first) {
    start_look_then_queue(app, key, *share);
  } else {
    tables.queue.push_back(key);
    start_transcript_queue(app);
  }
  return record;
}

base::Status forget_transcript(core::AppState& state, const std::string& key) {
  if (!transcript_tables(state).jobs.remove_unless_active(key)) {
    return base::fail(std::string(k_transcript_busy));
  }
  // A key that can't name a file has nothing kept.
  auto file = transcript_cache_file(state.data_folder(), key);
  if (!file) return {};
  // Metadata that can't be read means there is no file to delete.
  std::error_code unread;
  if (!std::filesystem::exists(std::filesystem::status(*file, unread)) || unread) return {};
  std::error_code failed;
  std::filesystem::remove(*file, failed);
  if (failed) {
    return base::fail("Montaro couldn't delete the kept transcript: " +
                      base::os_error_text(failed.value()));
  }
  return {};
}

bool transcripts_ready(core::AppState& state) {
  return core::get_setting(state, "transcripts") == "on" &&
         lookup_regular_file(speech_model_path(state.data_folder()));
}

}  // namespace montaro::transcripts
