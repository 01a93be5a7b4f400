/*
 * Carries one queued key from working to its end. The job tries the GPU build and then the CPU
 * build, with a sink that is given the key so the worker's output reaches its record, while an
 * optional watch looks for the same transcript elsewhere. After the run the watch is stopped, and
 * a transcript found elsewhere is adopted in preference to the worker's result. Otherwise the
 * record is marked failed, or marked done, cached and published if it has a share.
 */
#include "app/transcripts/queue_job.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/transcripts/job_sink.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_download.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/queue_watch.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_queue.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "app/transcripts/worker_runner.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

bool vad_in_place(const fs::path& path) {
  std::error_code failed;
  // The link itself is examined, so a symbolic link to a model does not count. A missing path
  // comes back as a type other than regular, without an exception.
  return fs::symlink_status(path, failed).type() == fs::file_type::regular;
}

// The voice-activity model, fetched without telling anyone when it is missing; none when that
// fails, and the run goes without it.
boost::asio::awaitable<std::optional<fs::path>> quiet_vad(core::App& app, core::AppState& state,
                                                          fs::path vad) {
  if (vad_in_place(vad)) co_return vad;
  auto fetch = [&state, vad]() -> bool {
    ModelHost host = quiet_fetch_host();
    // Nothing sets this flag, so the fetch runs until it succeeds or fails by itself. A value
    // returned by the download means failure, hence the negation below.
    const std::atomic<bool> never_stopped{false};
    return !download_model_file({host.vad, vad, false}, host, never_stopped, {},
                                state.services().clock)
                .has_value();
  };
  const bool fetched = co_await runtime::spawn_blocking(app.runtime(), fetch);
  if (fetched) co_return vad;
  co_return std::nullopt;
}

void set_job_status(core::AppState& state, const std::string& key, TranscriptStatus status,
                    std::optional<std::string> error = std::nullopt) {
  (void)transcript_tables(state).jobs.update(key, [&](TranscriptJob& job) {
    job.transcript.status = status;
    if (error) job.transcript.error = std::move(error);
  });
  // Sent even when the key no longer has a record, in which case the update above changed nothing.
  emit_transcript_changed(state.events(), key);
}

// Keeps a finished record and the device it ran on; a failure of either leaves it "done".
void keep_finished(core::AppState& state, const std::string& key) {
  std::optional<TranscriptJob> job = transcript_tables(state).jobs.copy(key);
  // A record removed during the run leaves neither a cache entry nor a device setting.
  if (!job) return;
  write_cached_transcript(state.data_folder(), job->transcript);
  if (job->transcript.device) {
    auto db = state.lock_database();
    (void)core::write_setting(*db, "transcripts_device", *job->transcript.device);
  }
}

}  // namespace

ModelHost quiet_fetch_host() {
  ModelHost host = model_host();
  host.connect_timeout = std::min(host.connect_timeout, k_quiet_fetch_connect_timeout);
  return host;
}

boost::asio::awaitable<void> transcribe_job(core::App& app, std::string key, fs::path path) {
  // Held until the coroutine ends, since the tables and the model fetch are used by reference
  // across its suspensions.
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  TranscriptTables& tables = transcript_tables(*state);
  std::optional<TranscriptShare> share;
  bool again = false;
  if (std::optional<TranscriptJob> job = tables.jobs.copy(key)) {
    share = job->share;
    again = job->again;
  }
  set_job_status(*state, key, TranscriptStatus::working);

  std::shared_ptr<TranscriptWatch> watch;
  if (share && !again) {
    boost::asio::any_io_executor strand = co_await boost::asio::this_coro::executor;
    watch = start_transcript_watch(app, key, *share, strand);
  }

  // Stands only if neither build is found. A missing build is skipped without touching it, so a
  // GPU failure with no CPU build keeps the GPU's message.
  std::optional<std::string> last_error = std::string(k_no_worker);
  const fs::path model = speech_model_path(state->data_folder());
  for (const bool cpu : {false, true}) {
    if (!cpu && tables.gpu_worker_failed.load()) continue;
    std::optional<fs::path> program = find_worker_exe(app, cpu);
    if (!program) continue;
    auto vad_fetch = quiet_vad(app, *state, vad_model_path_beside(model));
    std::optional<fs::path> vad = co_await std::move(vad_fetch);
    auto sink = std::make_shared<JobRecordSink>(*state, key);
    WorkerRunRequest request{*program, model, std::move(vad), path};
    auto running = run_transcribe_worker(app.runtime(), std::move(request), sink);
    WorkerOutcome outcome = co_await std::move(running);
    if (outcome.kind == WorkerOutcome::Kind::finished) {
      last_error.reset();
      break;
    }
    last_error = std::move(outcome.message);
    // This kind ends the job, even on the GPU build. The other unfinished kind moves on to the CPU
    // build and makes later jobs skip the GPU one.
    if (outcome.kind == WorkerOutcome::Kind::failed) break;
    if (!cpu) tables.gpu_worker_failed.store(true);
  }

  if (watch) stop_transcript_watch(*watch);
  const bool overtaken = tables.found_elsewhere.contains(key);
  // Cleared whatever happens next, so a later job for the same key does not start out as
  // overtaken.
  tables.found_elsewhere.remove_all(key);
  if (overtaken && share) {
    auto adopting = queue_adopt(app, key, *share);
    // A refused adoption falls through to the worker's own result, be it done or failed.
    if (co_await std::move(adopting)) co_return;
  }

  if (last_error) {
    set_job_status(*state, key, TranscriptStatus::failed, std::move(last_error));
    co_return;
  }
  // Must come before keep_finished, which copies the record as it stands: the cached transcript
  // has to say done.
  set_job_status(*state, key, TranscriptStatus::done);
  keep_finished(*state, key);
  if (share) {
    auto publishing = publish_transcript(app, key, *share, again);
    co_await std::move(publishing);
  }
}

}  // namespace montaro::transcripts
