// What each event of OBS changes: the recording's file and state, a file split, the stream.

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/obs/obs_loop.hpp"
#include "app/obs/obs_reports.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"

namespace montaro::obs {

namespace {

// The flags of a recording saved before the link knew its file get the file named at its stop.
constexpr std::string_view k_flags_get_file =
    "UPDATE obs_flags SET file = ?1 WHERE file IS NULL AND note_id IS NULL AND stream_start IS "
    "NULL";

// A stop first notes the file's run from the state as it was, then updates the state, then turns
// flags into notes. Each other output state updates what a start resets, if it is one, and asks
// OBS for its outputs.
boost::asio::awaitable<void> record_state_changed(core::App& app, core::AppState& state,
                                                  ObsClient& connection, const json::Value& data) {
  const auto path = path_field(data, "outputPath");
  const auto output = text_field(data, "outputState");
  const bool stopped = output == k_output_stopped;
  const bool started = output == k_output_started;

  if (stopped) {
    // A copy, so the link state isn't held while the database is locked below.
    const ObsState held = copy_obs_state(state);
    // The file the link already knows wins; the path in the stop event is used only when it knows
    // none.
    const auto file = held.file ? held.file : path;
    if (file && held.file_start) {
      const std::int64_t now = obs_now_ms(state);
      // Released at the end of this block, before update_obs_state: that one takes the database
      // inside the link state, and holding it here would turn the order round.
      auto db = state.lock_database();
      (void)note_rec_file(db->db, *file, *held.file_start, now);
    }
  }
  update_obs_state(state, [&](ObsState& s) {
    if (stopped && !s.file && path) {
      auto db = state.lock_database();  // taken while the link state is held: always this order
      (void)db->db.run(k_flags_get_file, *path);
    }
    // file_start belongs to the previous file and is cleared with the counts; a start without a
    // path also clears the old file.
    if (started) {
      s.file = path;
      s.file_start.reset();
      s.file_base = 0;
      s.flags_this_recording = 0;
      s.recording = true;
    } else if (stopped) {
      s.recording = false;
    }
  });
  // After the update, so that flags which just got their file are already stored with it.
  if (stopped) {
    (void)co_await flags_to_notes(app);
    obs_tables(state).twitch_wake.wake();
  } else {
    co_await obs_output_status(app, connection);
  }
}

// A split goes on with the same recording, so flags_this_recording and recording stay as they are;
// only the file, its base and its start change.
boost::asio::awaitable<void> record_file_changed(core::App& app, core::AppState& state,
                                                 ObsClient& connection, const json::Value& data) {
  auto record = co_await connection.request("GetRecordStatus", json::Value::make_object());
  // The duration at the split becomes the new file's base: a reply of 600000 gives file_base
  // 600000. A failed request or a missing field gives 0.
  const std::uint64_t at = record ? duration_field(*record, "outputDuration").value_or(0) : 0;
  // Copied after the request, since the state may have changed during that wait. The old file's
  // run has to be noted before the update below drops its name and start.
  const ObsState held = copy_obs_state(state);
  if (held.file && held.file_start) {
    const std::int64_t now = obs_now_ms(state);
    auto db = state.lock_database();
    (void)note_rec_file(db->db, *held.file, *held.file_start, now);
  }
  const auto next = path_field(data, "newOutputPath");
  update_obs_state(state, [&](ObsState& s) {
    s.file = next;
    s.file_base = at;
    s.file_start.reset();
  });
  co_await obs_output_status(app, connection);
  (void)co_await flags_to_notes(app);
}

// Not a coroutine, so it can't ask OBS itself: a start sets poll and the caller does the asking. A
// stop never sets it.
void stream_state_changed(core::AppState& state, const json::Value& data, bool& poll) {
  const auto output = text_field(data, "outputState");
  if (output == k_output_started) {
    update_obs_state(state, [](ObsState& s) { s.flags_this_stream = 0; });
    poll = true;
  } else if (output == k_output_stopped) {
    {
      // The inner block releases the database before the link state is taken.
      auto db = state.lock_database();
      (void)close_stream_runs(db->db, obs_now_ms(state));
    }
    update_obs_state(state, [](ObsState& s) { s.streaming = false; });
    obs_tables(state).twitch_wake.wake();
  }
}

}  // namespace

// Event types other than these three are ignored, and so is every event once the application state
// is gone.
boost::asio::awaitable<void> handle_obs_event(core::App& app, ObsClient& connection,
                                              const ObsEvent& event) {
  auto state = app.state();
  if (!state) co_return;
  if (event.type == "RecordStateChanged") {
    co_await record_state_changed(app, *state, connection, event.data);
  } else if (event.type == "RecordFileChanged") {
    co_await record_file_changed(app, *state, connection, event.data);
  } else if (event.type == "StreamStateChanged") {
    bool poll = false;
    stream_state_changed(*state, event.data, poll);
    if (poll) co_await obs_output_status(app, connection);
  }
}

}  // namespace montaro::obs
