// The one queue task: keys taken from the front one at a time, so one worker runs in the whole
// application; and the look for a teammate's transcript before a new key is queued.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/queue_job.hpp"
#include "app/transcripts/transcript_queue.hpp"

namespace montaro::transcripts {
namespace {

void spawn_on_own_strand(core::App& app, boost::asio::awaitable<void> task) {
  auto strand = boost::asio::make_strand(runtime::io_context(app.runtime()));
  boost::asio::co_spawn(strand, std::move(task), boost::asio::detached);
}

boost::asio::awaitable<void> transcript_queue_task(core::App& app) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  TranscriptTables& tables = transcript_tables(*state);
  while (std::optional<std::string> key = tables.queue.pop_front()) {
    std::optional<TranscriptJob> job = tables.jobs.copy(*key);
    if (!job) continue;  // forgotten while it waited
    auto job_run = transcribe_job(app, *key, job->path);
    co_await std::move(job_run);
  }
  tables.queue_running.store(false);
  // A key queued between the empty look and the clearing would otherwise wait for the next one.
  if (!tables.queue.empty()) start_transcript_queue(app);
}

boost::asio::awaitable<void> look_then_queue_task(core::App& app, std::string key,
                                                  TranscriptShare share) {
  auto adopting = queue_adopt(app, key, share);
  if (co_await std::move(adopting)) co_return;
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  TranscriptTables& tables = transcript_tables(*state);
  (void)tables.jobs.update(
      key, [](TranscriptJob& job) { job.transcript.status = TranscriptStatus::waiting; });
  emit_transcript_changed(state->events(), key);
  tables.queue.push_back(key);
  start_transcript_queue(app);
}

}  // namespace

void start_transcript_queue(core::App& app) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) return;
  if (transcript_tables(*state).queue_running.exchange(true)) return;
  spawn_on_own_strand(app, transcript_queue_task(app));
}

void start_look_then_queue(core::App& app, std::string key, TranscriptShare share) {
  spawn_on_own_strand(app, look_then_queue_task(app, std::move(key), std::move(share)));
}

}  // namespace montaro::transcripts
