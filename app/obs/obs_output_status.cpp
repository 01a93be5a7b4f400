// One poll of OBS's two outputs: the recording file's start and span, and the stream's run.

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/obs_loop.hpp"
#include "app/obs/obs_reports.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"

namespace montaro::obs {

// A failed record request does not stop the poll, as the stream is still asked about. A failed
// stream request leaves `streaming` as it was.
boost::asio::awaitable<void> obs_output_status(core::App& app, ObsClient& connection) {
  auto state = app.state();
  if (!state) co_return;

  auto record = co_await connection.request("GetRecordStatus", json::Value::make_object());
  if (record && bool_field(*record, "outputActive") == true) {
    if (auto duration = duration_field(*record, "outputDuration")) {
      const std::int64_t now = obs_now_ms(*state);
      std::optional<std::string> file;
      std::int64_t start = 0;
      update_obs_state(*state, [&](ObsState& s) {
        // Only an unknown start is worked out, so later polls do not shift it. With a duration of
        // 65000 and a base of 60000, the file began 5000 ms before now. A duration below the base
        // counts as 0 rather than wrapping.
        if (!s.file_start) {
          const std::uint64_t into = *duration >= s.file_base ? *duration - s.file_base : 0;
          s.file_start = now - static_cast<std::int64_t>(into);
        }
        file = s.file;
        start = *s.file_start;
      });
      if (file) {
        // Taken only after the state lock is released, and given back before the next wait.
        auto db = state->lock_database();
        (void)note_rec_file(db->db, *file, start, now);
      }
    }
  }

  auto stream = co_await connection.request("GetStreamStatus", json::Value::make_object());
  if (!stream) co_return;
  const auto duration = duration_field(*stream, "outputDuration");
  // An active stream without a readable duration counts as not live.
  const bool live = bool_field(*stream, "outputActive") == true && duration.has_value();
  if (live) {
    const std::int64_t now = obs_now_ms(*state);
    auto db = state->lock_database();
    (void)note_stream_run(db->db, now - static_cast<std::int64_t>(*duration), now);
  }
  update_obs_state(*state, [&](ObsState& s) { s.streaming = live; });
}

}  // namespace montaro::obs
