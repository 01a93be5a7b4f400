#pragma once
// What the running half of downloads takes from outside: its waits and retry delays, the clock
// its times are read from, and the service, activity log and engine calls, each replaceable so
// tests run the real steps quickly and without a second PC. Empty functions are the program's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pulls/queue_pull.hpp"
#include "app/runtime/timers.hpp"
#include "app/shares/announcement.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "engine/blobs/events.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::pulls {

struct PullTiming {
  // Seconds until the next try after the 1st (or an earlier), 2nd, 3rd and 4th or later attempt.
  std::int64_t retry_secs[4] = {30, 60, 120, 300};
  // After a broken transfer: how often, and how far apart, the announcement is looked at again
  // for files changed on the other PC.
  int changed_checks = 3;
  std::chrono::milliseconds changed_check_wait{8000};
  // The worker's rest between two looks for due downloads, on these timers (none: the
  // application's).
  std::chrono::milliseconds worker_period{2000};
  runtime::Timers* timers = nullptr;
  // A running download whose bytes stopped this long shows no rate any more (on the same timers).
  std::chrono::milliseconds progress_quiet{3000};
  // Quitting: how often, and how far apart, it looks whether every download has stopped (on the
  // same timers).
  int stop_checks = 150;
  std::chrono::milliseconds stop_check_wait{100};
  const base::Clock* clock = &base::system_clock();
};

// The call of the engine's fetch for one attempt, as run_fetch hands it over.
struct FetchCall {
  std::string ticket;
  std::filesystem::path destination;
  std::filesystem::path work_folder;  // the download's own store lives here
  std::optional<std::vector<std::string>> chosen;
  std::optional<std::map<std::string, std::string>> expected;  // path -> BLAKE3 text
  std::shared_ptr<std::atomic<bool>> stop;
  std::function<void(const engine::blobs::FetchEvent&)> report;
};

struct PullHooks {
  PullTiming timing;
  // The shared folder's current announcement; blocking, run on the blocking pool. Empty:
  // fetch_announcement of places.hpp.
  std::function<base::Result<std::optional<shares::ShareAnnouncement>>(
      core::AppState&, std::int64_t workspace, std::string_view doc_id)>
      announcement;
  ActivityLog log_activity;  // empty: core::log_activity
  // The engine's fetch of one attempt; blocking, run on the blocking pool. Empty: the running
  // engine's endpoint (see run_fetch.hpp).
  std::function<base::Result<engine::blobs::FetchReport>(core::AppState&, const FetchCall&)> fetch;
};

// Unix seconds of the hooks' clock, 0 before 1970.
std::int64_t unix_now(const PullTiming& timing);

// The hooks' calls, the program's own where a hook is empty.
base::Result<std::optional<shares::ShareAnnouncement>> read_announcement(
    const PullHooks& hooks, core::AppState& state, std::int64_t workspace, std::string_view doc_id);
void write_activity(const PullHooks& hooks, core::AppState& state, const std::string& kind,
                    const std::string& text, std::optional<std::int64_t> workspace,
                    std::optional<std::string> project);

}  // namespace montaro::pulls
