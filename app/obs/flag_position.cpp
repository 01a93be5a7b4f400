// Where "now" falls in what OBS records or streams.

#include <algorithm>
#include <limits>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/locate_moment.hpp"
#include "app/obs/obs_link.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "base/clock.hpp"

namespace montaro::obs {
namespace {

// OBS's moments lag the key press a little; every offset carries this fixed amount.
constexpr std::uint64_t k_press_lag_ms = 258;

std::uint64_t plus_press_lag(std::uint64_t ms) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return ms > most - k_press_lag_ms ? most : ms + k_press_lag_ms;
}

// A non-negative integer `outputDuration` of an object, none otherwise.
std::optional<std::uint64_t> output_duration(const json::Value& data) {
  if (!data.is_object()) return std::nullopt;
  const json::Value* duration = data.find("outputDuration");
  if (duration == nullptr || duration->kind() != json::Value::Kind::unsigned_integer) {
    return std::nullopt;
  }
  return duration->as_uint();
}

bool output_active(const json::Value& data) {
  if (!data.is_object()) return false;
  const json::Value* active = data.find("outputActive");
  return active != nullptr && active->kind() == json::Value::Kind::boolean && active->as_bool();
}

base::Failure<MomentRefusal> not_saved(std::string reason) {
  return {MomentRefusal{std::move(reason), true}};
}

}  // namespace

std::string refusal_text(const MomentRefusal& refusal, std::string_view lead) {
  if (!refusal.not_saved) return refusal.reason;
  return std::string(lead) + ": " + refusal.reason;
}

boost::asio::awaitable<base::Expected<Moment, std::string>> flag_position(core::App& app) {
  auto moment = co_await locate_moment(app);
  if (!moment) co_return base::Failure<std::string>{refusal_text(moment.error(), "Not saved")};
  co_return std::move(moment).value();
}

boost::asio::awaitable<base::Expected<Moment, MomentRefusal>> locate_moment(core::App& app) {
  core::AppState& state = *app.state();
  const ObsState link = copy_obs_state(state);
  if (!link.connection) {
    co_return not_saved("Montaro isn't connected to OBS. Is OBS running?");
  }
  const bool recording = link.recording;
  std::string type = recording ? "GetRecordStatus" : "GetStreamStatus";
  auto answer = co_await link.connection->request(std::move(type), json::Value::make_object());
  if (!answer) co_return not_saved(answer.error().full_text());
  const json::Value& data = answer.value();

  if (recording) {
    const auto duration = output_duration(data);
    if (!duration) co_return not_saved("OBS didn't say how long it has been recording.");
    // The file may have changed while OBS answered; the newest one is the one the moment is in.
    const ObsState now_state = copy_obs_state(state);
    const std::uint64_t into_file =
        *duration > now_state.file_base ? *duration - now_state.file_base : 0;
    co_return Moment{now_state.file, plus_press_lag(into_file), std::nullopt};
  }

  if (!output_active(data)) co_return not_saved("OBS isn't recording or streaming.");
  const auto duration = output_duration(data);
  if (!duration) co_return not_saved("OBS didn't say how long it has been streaming.");
  const std::int64_t now = base::unix_ms(state.services().clock);
  constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::int64_t computed_start = now - static_cast<std::int64_t>(std::min(*duration, longest));
  std::int64_t start = computed_start;
  {
    auto connection = state.lock_database();
    // A failed run update leaves the runs as they were; the flag still gets its moment.
    (void)note_stream_run(connection->db, computed_start, now);
    auto open = newest_open_run_start(connection->db);
    if (!open) co_return base::Failure<MomentRefusal>{{base::error_text(open.error()), false}};
    // Every flag of one stream carries the start its run was opened with.
    if (*open) start = **open;
  }
  update_obs_state(state, [](ObsState& s) { s.streaming = true; });
  // Unsigned difference: both ends are 64-bit signed, so it can't wrap.
  const std::uint64_t since_start =
      now > start ? static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(start) : 0;
  co_return Moment{std::nullopt, plus_press_lag(since_start), start};
}

}  // namespace montaro::obs
