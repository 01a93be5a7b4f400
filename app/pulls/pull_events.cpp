/*
 * Turns each engine report into one "pull-event" and keeps the file counts in the app state in
 * step with it. ProgressWatch::report sends a report on under the mutex of Shared, then restarts
 * the timer after a progress or cancels it after another kind. When the wait runs out, the timer's
 * callback sends the stored progress once more without its rate. stop and settle set a flag under
 * the same mutex, which later reports and callbacks check before they send.
 */
#include "app/pulls/pull_events.hpp"

#include <limits>
#include <mutex>
#include <optional>
#include <variant>

#include "app/core/app_state.hpp"
#include "json/writer.hpp"

namespace montaro::pulls {

namespace {

void keep_file_counts(core::AppState& state, core::PullId id,
                      const engine::blobs::FetchEvent& event) {
  if (const auto* planned = std::get_if<engine::blobs::event::Planned>(&event)) {
    (*state.download_progress().lock())[id] = {planned->files, 0};
  } else if (const auto* progress = std::get_if<engine::blobs::event::Progress>(&event)) {
    // The handle lives to the end of the branch, so the lookup and the write happen under one
    // lock.
    auto counts = state.download_progress().lock();
    // An entry already removed stays removed.
    if (auto found = counts->find(id); found != counts->end()) {
      found->second.fetched = progress->files_done;
    }
  }
}

}  // namespace

void pull_event_payload(core::AppState& state, std::int64_t id,
                        const engine::blobs::FetchEvent& event) {
  keep_file_counts(state, core::PullId{id}, event);
  json::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.integer(id);
  payload.key("event");
  engine::blobs::write_json(payload, event);
  payload.end_object();
  (void)state.events().emit("pull-event", payload.text());
}

struct ProgressWatch::Shared {
  core::AppState& state;
  std::int64_t id;
  std::unique_ptr<runtime::Timer> timer;
  std::chrono::milliseconds quiet;
  std::mutex mutex;  // one report or one quiet notice at a time, in order
  std::uint64_t reports = 0;
  // The last report, when it was a progress the page has not yet heard as quiet.
  std::optional<engine::blobs::event::Progress> unquiet;
  bool stopped = false;

  // The last progress again, without a rate. Under the mutex.
  void tell_quiet() {
    if (!unquiet) return;
    engine::blobs::event::Progress told = *unquiet;
    // The JSON has no NaN: the page gets null for the rate.
    told.mbytes_per_sec = std::numeric_limits<double>::quiet_NaN();
    unquiet.reset();
    pull_event_payload(state, id, engine::blobs::FetchEvent(told));
  }
};

ProgressWatch::ProgressWatch(core::AppState& state, std::int64_t id,
                             std::unique_ptr<runtime::Timer> timer, std::chrono::milliseconds quiet)
    : shared_(std::make_shared<Shared>(state, id, std::move(timer), quiet)) {}

// stop waits for the mutex, so a notice being sent ends before the watch goes; a later callback
// finds the flag and leaves the state reference alone.
ProgressWatch::~ProgressWatch() { stop(); }

void ProgressWatch::report(const engine::blobs::FetchEvent& event) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopped) return;
  // Numbers this report for its callback: if wait 1 runs out just as report 2 arrives, seen is 1,
  // reports is 2, and the callback says nothing.
  const std::uint64_t seen = ++shared_->reports;
  pull_event_payload(shared_->state, shared_->id, event);
  const auto* progress = std::get_if<engine::blobs::event::Progress>(&event);
  if (progress == nullptr) {
    shared_->unquiet.reset();
    shared_->timer->cancel();
    return;
  }
  shared_->unquiet = *progress;
  shared_->timer->start(shared_->quiet, [weak = std::weak_ptr<Shared>(shared_), seen](bool fired) {
    auto shared = weak.lock();
    if (!fired || !shared) return;
    std::lock_guard held(shared->mutex);
    if (shared->stopped || shared->reports != seen) return;
    shared->tell_quiet();
  });
}

void ProgressWatch::settle() {
  std::lock_guard lock(shared_->mutex);
  // After stop a progress may still be stored, so the flag is checked before telling.
  if (!shared_->stopped) shared_->tell_quiet();
  shared_->stopped = true;
  shared_->timer->cancel();
}

void ProgressWatch::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->timer->cancel();
}

void emit_pulls_changed(core::AppState& state) {
  (void)state.events().emit("pulls-changed", "null");
}

}  // namespace montaro::pulls
