#pragma once
// What the page hears of downloads: each report of a running fetch as "pull-event", with the
// file counts of the transfers badge kept on the way, and "pulls-changed" when the download list
// changed. A failure to emit is of no consequence.

#include <chrono>
#include <cstdint>
#include <memory>

#include "app/runtime/timers.hpp"
#include "engine/blobs/events.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::pulls {

// Called once per report, in the engine's order, on the task that runs the download. "planned"
// sets the download's file counts afresh, "progress" moves on the files done of an entry that
// exists; then {"id":…,"event":{"event":kind,"data":{…}}} is emitted.
void pull_event_payload(core::AppState& state, std::int64_t id,
                        const engine::blobs::FetchEvent& event);

// Hands each report of one download to pull_event_payload and, when bytes stop, tells the page
// so: once `quiet` passes after a "progress" without another, the same progress goes out again
// with no rate (null), so a sender that stopped doesn't leave its last rate standing. The next
// progress brings the rate back. Reports and the timer may come from different threads.
class ProgressWatch {
 public:
  ProgressWatch(core::AppState& state, std::int64_t id, std::unique_ptr<runtime::Timer> timer,
                std::chrono::milliseconds quiet);
  ~ProgressWatch();
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  void report(const engine::blobs::FetchEvent& event);
  // The transfer broke off: when its last report was a progress, the page hears at once that the
  // bytes stopped (the failure's handling may take a while before the row tells); no more reports.
  void settle();
  // No more reports: a pending wait says nothing.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Emits "pulls-changed" with no payload.
void emit_pulls_changed(core::AppState& state);

}  // namespace montaro::pulls
