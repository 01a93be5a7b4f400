// One clip check: the runs of the last 6 hours decide whether Twitch is asked at all and from
// when; every page's clips are stored as they come, so a later failure keeps what came before.

#include "app/twitch/clip_check.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/twitch/place_clips.hpp"
#include "app/twitch/twitch_api.hpp"
#include "app/twitch/twitch_clips.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "base/clock.hpp"

namespace montaro::twitch {

namespace {

constexpr std::int64_t k_recent_run_ms = 21'600'000;  // 6 h
constexpr std::int64_t k_lead_ms = 60'000;
constexpr int k_requests_per_check = 10;

// Stored times are outside input too: a difference beyond the range takes its nearest limit,
// which still compares the right way.
std::int64_t clamped_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// The earliest start among the runs that ended less than 6 h before `now`; none: none did.
std::optional<std::int64_t> earliest_recent_start(const std::vector<StreamRun>& runs,
                                                  std::int64_t now) {
  std::optional<std::int64_t> earliest;
  for (const StreamRun& run : runs) {
    if (clamped_sub(now, run.wall_end) >= k_recent_run_ms) continue;
    earliest = earliest ? std::min(*earliest, run.wall_start) : run.wall_start;
  }
  return earliest;
}

}  // namespace

boost::asio::awaitable<base::Status> check_twitch_clips(core::App& app) {
  auto state = app.state();
  if (!state) co_return base::fail(std::string(k_connect_first));
  auto user_id = core::get_setting(*state, k_twitch_user_id);
  if (!user_id) co_return base::fail(std::string(k_connect_first));
  const std::int64_t now = base::unix_ms(state->services().clock);

  base::Result<std::vector<StreamRun>> runs = std::vector<StreamRun>();
  {
    auto connection = state->lock_database();
    runs = load_stream_runs(*connection);
  }
  if (!runs) co_return base::fail(base::error_text(runs.error()));
  const std::optional<std::int64_t> earliest = earliest_recent_start(*runs, now);
  if (!earliest) co_return base::Status();
  const std::int64_t start = clamped_sub(*earliest, k_lead_ms);

  std::optional<std::string> cursor;
  for (int request = 0; request < k_requests_per_check; ++request) {
    auto reply = co_await twitch_api_get(app, clip_query_path(*user_id, start, cursor));
    if (!reply) co_return base::fail(std::move(reply.error()));
    ClipPage page = read_clip_page(*reply);
    for (const TwitchClip& clip : page.clips) {
      base::Status stored;
      {
        auto connection = state->lock_database();
        stored = upsert_twitch_clip(*connection, clip);
      }
      if (!stored) co_return base::fail(base::error_text(stored.error()));
    }
    cursor = std::move(page.cursor);
    if (!cursor) break;
  }

  update_twitch_state(*state, [now](TwitchState& s) { s.last_check = now; });
  co_await place_clip(app);
  co_return base::Status();
}

}  // namespace montaro::twitch
