/*
 * Lets a test set up link state, settings, shares and buttons through small helpers, await the
 * code under test with run, and then read back flags, activity and events. The helpers that touch
 * the database take its lock themselves and release it on return. The event recorder and the fake
 * connection are shared pointers, so the test sees what the application did with the same objects.
 */
#pragma once
// One application (under a development profile, so its service address can be a local one) over
// a real montaro.db with a clock moved by hand and a scripted OBS
// connection, for the flag tests; coroutines run to their end on its runtime.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/core/secrets.hpp"
#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "app/obs/testing/fake_obs_client.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/clock.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::obs::testing {

inline json::Value object_of(std::vector<json::Member> members) {
  return json::Value::make_object(std::move(members));
}
// Reports an active output in every case; stream_status can also report an idle one.
inline json::Value record_status(std::uint64_t duration) {
  return object_of({{"outputActive", json::Value::make_bool(true)},
                    {"outputDuration", json::Value::make_uint(duration)}});
}
inline json::Value stream_status(bool active, std::optional<std::uint64_t> duration) {
  std::vector<json::Member> members{{"outputActive", json::Value::make_bool(active)}};
  // Without a duration the member is left out altogether, not sent as null.
  if (duration) members.push_back({"outputDuration", json::Value::make_uint(*duration)});
  return object_of(std::move(members));
}

class FlagFixture {
 public:
  FlagFixture() {
    auto db = core::open_database(dir.path() / "montaro.db");
    auto protector = std::make_shared<core::SecretProtector>(
        std::make_unique<core::FileKeyStore>(dir.path() / "key"));
    state = std::make_shared<core::AppState>(dir.path(), std::string(64, 'a'), "flags",
                                             core::Database{std::move(db).value(), protector},
                                             events, std::make_shared<core::AppServices>(clock));
    // undo_flag and set_stream_video reach the state through app.state(), so it has to be
    // installed before a test runs them.
    app.install_state(state);
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return runtime::wait_for_coroutine(runtime_, std::move(work));
  }

  // Connected, recording `file` (none: the link doesn't know it) that began at `base` ms.
  void recording(std::optional<std::string> file, std::uint64_t base = 0) {
    // File and base are both replaced on each call, so leaving out `base` sets it back to 0.
    update_obs_state(*state, [&](ObsState& s) {
      s.connection = obs;
      s.connected = true;
      s.recording = true;
      s.file = file;
      s.file_base = base;
    });
  }
  void connected_not_recording() {
    // The file and its base stay as an earlier recording() left them; only the recording mark is
    // cleared.
    update_obs_state(*state, [&](ObsState& s) {
      s.connection = obs;
      s.connected = true;
      s.recording = false;
    });
  }
  // A copy, so a test has to call this again to see later changes.
  ObsState link() { return copy_obs_state(*state); }

  void setting(std::string_view key, std::string_view value) {
    auto connection = state->lock_database();
    // A failed ASSERT_TRUE leaves only this helper; the test goes on, marked as failed.
    ASSERT_TRUE(core::write_setting(*connection, key, value));
  }
  void share(std::int64_t id, std::string_view folder, std::optional<std::int64_t> workspace) {
    auto connection = state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (?1, ?2, 0, ?3)", id,
        folder, workspace));
  }

  // Writes the setting that load_bindings reads first, ahead of the older single key and the
  // defaults.
  void buttons(const std::vector<Binding>& list) {
    auto connection = state->lock_database();
    ASSERT_TRUE(core::write_setting(*connection, "obs_keys", bindings_json(list)));
  }

  // Ordered by id, so the last entry is the first that undo_flag would consider, if it is recent
  // enough.
  std::vector<ObsFlag> flags() {
    auto connection = state->lock_database();
    auto statement = connection->db
                         .query(std::string("SELECT ") + std::string(k_obs_flag_columns) +
                                " FROM obs_flags ORDER BY id")
                         .value();
    return query_obs_flags(statement).value();
  }
  // The statement must yield one integer, as "SELECT COUNT(*) FROM obs_flags" does.
  std::int64_t count(const std::string& sql) {
    auto connection = state->lock_database();
    return connection->db.query_int(sql).value();
  }
  // The texts of the activity lines of kind "flag", oldest first.
  std::vector<std::string> flag_activity() {
    auto connection = state->lock_database();
    // The 100 rows are fetched before the filter by kind, so lines of other kinds use up part of
    // them.
    auto rows = core::recent_activity(*connection, std::nullopt, 100).value();
    std::vector<std::string> texts;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->kind == "flag") texts.push_back(it->text);
    }
    return texts;
  }
  // Counts everything recorded so far; to test a single step, compare the numbers before and after
  // it.
  int obs_changed() {
    int n = 0;
    for (const auto& e : events->events()) n += e.first == "obs-changed" ? 1 : 0;
    return n;
  }
  std::int64_t now_ms() { return base::unix_ms(clock); }

  // Declared first and so destroyed last, after the state whose database lies in this folder.
  test::TempDir dir;
  base::ManualClock clock;
  std::shared_ptr<test::RecordingEvents> events = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<core::AppState> state;
  // Not part of the link state until recording() or connected_not_recording() puts it there.
  std::shared_ptr<FakeObsClient> obs = std::make_shared<FakeObsClient>();

 private:
  test::FakeShell shell_;
  montaro::runtime::Runtime runtime_{1, 1};

 public:
  // Declared after the shell and the runtime because it is built from them, and so it is destroyed
  // before them.
  core::App app{shell_, runtime_};
};

}  // namespace montaro::obs::testing
