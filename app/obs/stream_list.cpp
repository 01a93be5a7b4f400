#include "app/obs/stream_list.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/obs/share_for_file.hpp"
#include "base/clock.hpp"

namespace montaro::obs {

namespace {
// OBS reports a running stream every few seconds; two minutes without a report means it is gone.
constexpr std::int64_t k_live_within_ms = 120000;
}  // namespace

bool run_is_live(const StreamRunSummary& run, std::int64_t now_ms) {
  return run.live && now_ms - run.end_ms < k_live_within_ms;
}

base::Result<std::vector<StreamRunSummary>> listed_streams(core::AppState& state) {
  base::Result<std::vector<StreamRunSummary>> runs = std::vector<StreamRunSummary>();
  {
    auto connection = state.lock_database();
    runs = stream_runs_summary(connection->db);
  }
  if (!runs) return runs;
  const std::int64_t now = base::unix_ms(state.services().clock);
  for (auto& run : *runs) {
    run.live = run_is_live(run, now);
    run.video_shared = run.video && share_for_file(state, *run.video).has_value();
  }
  return runs;
}

}  // namespace montaro::obs
