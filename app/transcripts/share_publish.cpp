// Storing this PC's finished transcript in the clip's workspace.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <iostream>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/transcripts/share_calls.hpp"
#include "app/transcripts/share_doc_body.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_doc_key.hpp"
#include "app/transcripts/transcript_sharing.hpp"

namespace montaro::transcripts {

namespace asio = boost::asio;

namespace {

// A finished job in memory goes before the kept file. A job in any other state is passed over, so
// a transcript kept from an earlier run can still be returned.
std::optional<Transcript> finished_record(core::AppState& state, std::string_view key) {
  if (auto job = transcript_tables(state).jobs.copy(key);
      job && job->transcript.status == TranscriptStatus::done) {
    return std::move(job->transcript);
  }
  return read_cached_transcript(state.data_folder(), key);
}

// What goes up: this PC's marks stripped, so every PC's body of a clip reads the same way.
Transcript upload_copy(const Transcript& record) {
  // Works on a copy because the caller goes on to cache the record with its own marks.
  Transcript copy = record;
  copy.shared_in.clear();
  copy.from_other_pc = false;
  copy.error.reset();
  return copy;
}

// Takes the key off the publishing list however the task ends, its frame dropped at quit too.
struct PublishingMark {
  PublishingMark(std::shared_ptr<core::AppState> held, std::string published)
      : state(std::move(held)), key(std::move(published)) {}
  std::shared_ptr<core::AppState> state;
  std::string key;
  // A copy would take the key off the list when it was destroyed, while the task was still
  // running.
  PublishingMark(const PublishingMark&) = delete;
  PublishingMark& operator=(const PublishingMark&) = delete;
  // The key may have been added more than once, and all its entries go. Holding `state` keeps the
  // tables alive until this has run.
  ~PublishingMark() { transcript_tables(*state).transcripts_publishing.remove_all(key); }
};

}  // namespace

// Uploads when the look finds nothing, or when `again` asks for a found document to be replaced. A
// document found without `again` is left alone, but the workspace still goes into `shared_in`. A
// look that failed counts as not found, so the upload is tried then too.
asio::awaitable<void> publish_transcript(core::App& app, std::string key, TranscriptShare share,
                                         bool again) {
  auto state = app.state();
  if (!state) co_return;
  std::optional<Transcript> record = finished_record(*state, key);
  if (!record) co_return;

  SharedLook look = co_await look_for_shared_transcript(app, key, share);
  if (look.kind == SharedLook::Kind::gone) co_return;
  const bool upload = look.kind == SharedLook::Kind::not_found || again;
  if (upload) {
    const auto body = encode_transcript_doc(upload_copy(*record));
    const auto id = transcript_doc_key(state->services().keys, share.workspace, key);
    if (!body || !id) co_return;
    const std::string scope = core::scope_key(share.project);
    base::Status put = co_await put_shared_doc(app, server::session_client(*state), share.workspace,
                                               *id, *body, scope);
    if (!put) {
      // `sharedIn` stays as it was, so the next lookup of the kept transcript tries again.
      std::cerr << "transcript " << key << " not shared: " << base::error_text(put.error()) << "\n";
      co_return;
    }
  }

  auto& shared_in = record->shared_in;
  // The workspace is added once: {99} becomes {99, ws}, and a second publish leaves that as it is.
  if (std::find(shared_in.begin(), shared_in.end(), share.workspace.value) == shared_in.end()) {
    shared_in.push_back(share.workspace.value);
  }
  write_cached_transcript(state->data_folder(), *record);
  // Copies `shared_in` alone, so whatever else changed in the job during the network calls is not
  // overwritten by the older record.
  transcript_tables(*state).jobs.update(
      key, [&shared_in](TranscriptJob& job) { job.transcript.shared_in = shared_in; });
}

void start_publish_transcript_task(core::App& app, std::string key, TranscriptShare share) {
  auto state = app.state();
  if (!state) return;
  // Captures nothing, since the lambda is gone once this function returns while the coroutine runs
  // on. What the task needs is passed as parameters, which live in its frame.
  auto task = [](core::App& on, std::shared_ptr<core::AppState> held, std::string published,
                 TranscriptShare where) -> asio::awaitable<void> {
    // Made before the first suspension, and from a copy of the key, because the next line moves
    // `published` away.
    const PublishingMark mark(std::move(held), published);
    co_await publish_transcript(on, std::move(published), std::move(where), false);
  };
  asio::co_spawn(asio::make_strand(runtime::io_context(app.runtime())),
                 task(app, std::move(state), std::move(key), std::move(share)), asio::detached);
}

}  // namespace montaro::transcripts
