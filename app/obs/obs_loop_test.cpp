// The link loop in virtual time, over a real database, with OBS connections in memory.

#include "app/obs/obs_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <variant>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/core/secrets.hpp"
#include "app/core/settings.hpp"
#include "app/obs/obs_reports.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/testing/fake_obs.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/clock.hpp"
#include "base/testing/manual_timers.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/obs_stand_in.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::obs {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeEvents;
using testing::FakeObs;

// Attempts answers with this same text once its script is empty, so a test that offers nothing can
// compare it with the error the loop reports.
constexpr std::string_view k_not_running =
    "OBS isn't running, or its WebSocket server is off (OBS › Tools › WebSocket Server Settings)";
// No fake returns this text. It is expected from the loop itself when its own ten-second limit
// ends an attempt that hangs.
constexpr std::string_view k_no_answer_text =
    "OBS didn't answer. Is the port in Settings › Recording the one in OBS › Tools › WebSocket "
    "Server Settings?";

// One scripted OBS: a connection that answers, or an attempt that never ends.
struct Hang {};
// Both ends are shared pointers, so the copy put in the script and the one the test keeps refer to
// the same fakes. A test can therefore change answers or push events after the loop has taken the
// connection.
struct Offered {
  std::shared_ptr<FakeObs> obs = std::make_shared<FakeObs>();
  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
};

// Stands in for the connector: each attempt takes the next scripted outcome, in the order offered.
// The mutex is needed because attempts run on the runtime's threads while the test thread offers
// outcomes and reads the URLs.
class Attempts {
 public:
  void offer(std::variant<Offered, Hang> next) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(next));
  }
  int made() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(urls_.size());
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

  asio::awaitable<base::Result<ObsConnection>> connect(std::string url) {
    std::optional<std::variant<Offered, Hang>> next;
    {
      // The lock ends with this block, before the coroutine can suspend. Held across the wait
      // below, it would block offer() and made() for as long as the attempt hangs.
      std::lock_guard lock(mutex_);
      // Recorded before the outcome is chosen, so failed and hanging attempts count in made() too.
      urls_.push_back(std::move(url));
      if (!script_.empty()) {
        next = std::move(script_.front());
        script_.pop_front();
      }
    }
    if (!next) co_return base::fail(std::string(k_not_running));
    if (std::holds_alternative<Hang>(*next)) {
      // A timer set to the latest time point does not expire, so this wait ends only when the
      // attempt is cancelled or its runtime goes away. The error is redirected into a variable so
      // that a cancelled wait does not throw.
      asio::steady_timer never(co_await asio::this_coro::executor,
                               asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      co_return base::fail(std::string("ended"));
    }
    auto& offered = std::get<Offered>(*next);
    co_return ObsConnection{offered.obs, offered.events};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<Offered, Hang>> script_;
  std::vector<std::string> urls_;
};

// Runs the loop on a real runtime and a real database file, with two separate sources of time:
// timers drives the loop's waits and clock gives the wall time written to rows. Advancing one does
// not move the other, so a test moves whichever its check depends on.
class ObsLoopTest : public ::testing::Test {
 protected:
  ObsLoopTest() {
    auto db = core::open_database(dir.path() / "montaro.db");
    auto protector = std::make_shared<core::SecretProtector>(
        std::make_unique<core::FileKeyStore>(dir.path() / "key"));
    state = std::make_shared<core::AppState>(dir.path(), std::string(64, 'a'), "loop",
                                             core::Database{std::move(db).value(), protector},
                                             events, std::make_shared<core::AppServices>(clock));
    app.install_state(state);
  }
  // Stops the loop's tasks before any member is destroyed. The callbacks passed in start() capture
  // this fixture and use attempts and key_service, which must outlive them.
  ~ObsLoopTest() override { runtime_.shutdown(); }

  // Saving wakes a running loop even when the values are the same as before. Tests call this again
  // to cut a wait short or to force a reconnect.
  void enable(bool on = true, std::uint16_t port = 4455) {
    ASSERT_TRUE(save_obs_settings(*state, on, port, std::nullopt, std::nullopt));
  }
  void start() {
    ObsLoopDeps deps;
    deps.timers = timers;
    deps.connect = [this](std::string url, std::string) {
      return attempts.connect(std::move(url));
    };
    deps.start_hotkeys = [this](KeyPressSender sender) {
      // Keeps the sender the loop hands to its key service, apart from the one
      // start_obs_event_loop returns, so a test can press keys through either.
      key_service = std::move(sender);
      ++key_service_starts;
    };
    presses = start_obs_event_loop(app, std::move(deps));
  }
  // Counts from the start of the test, so callers read it before they act and then wait for a
  // higher total.
  int obs_changed() {
    int n = 0;
    for (const auto& e : events->events()) n += e.first == "obs-changed" ? 1 : 0;
    return n;
  }
  // Waits until `n` more obs-changed have been emitted than `before`.
  void await_changed(int expected) {
    // The expected number is a total, not an increase: after 3 changes, a caller waiting for one
    // more passes 4. More changes than expected also satisfy it.
    ASSERT_TRUE(test::wait_for([&] { return obs_changed() >= expected; }))
        << obs_changed() << " of " << expected;
  }
  // Call this before advancing the timers. The loop sets its timer on another thread, and time
  // advanced before the timer exists would not count towards it. Only an exact match is accepted,
  // so 10s does not match a pending 15s poll.
  bool waits_for(std::chrono::milliseconds delay) {
    return test::wait_for([&] {
      for (auto d : timers->pending()) {
        if (d == delay) return true;
      }
      return false;
    });
  }
  // Returns a copy, so the loop may change the state between two calls. Checks that must agree
  // with each other should use one saved copy.
  ObsState link() { return copy_obs_state(*state); }
  // Gives the first column of the first row. The words for a failed query, no row and a null value
  // make the three cases distinct in a failed comparison.
  std::string text(const std::string& sql) {
    auto db = state->lock_database();
    auto statement = db->db.query(sql);
    if (!statement) return "error";
    auto row = statement->step();
    if (!row || !*row) return "none";
    auto value = statement->column_text(0);
    return value ? *value : "null";
  }
  std::int64_t count(const std::string& sql) {
    auto db = state->lock_database();
    return db->db.query_int(sql).value();
  }
  // Looks only at the latest 100 activity rows and keeps those of kind flag, so other activity
  // does not disturb the counts.
  std::vector<std::string> flag_activity() {
    auto db = state->lock_database();
    auto rows = core::recent_activity(*db, std::nullopt, 100).value();
    std::vector<std::string> texts;
    for (const auto& row : rows) {
      if (row.kind == "flag") texts.push_back(row.text);
    }
    return texts;
  }
  // Connected over `offered`, after the first poll and the first tick's.
  void connect(const Offered& offered) {
    // The connection must be in the script before the settings are saved. Otherwise a loop that is
    // already running could attempt at once, find the script empty and report a failure.
    attempts.offer(offered);
    const int before = obs_changed();
    enable();
    // A test may connect several times but must start only one loop. On later calls the save in
    // enable() is what makes the running loop drop its link and take the new offer.
    if (!started_) start();
    started_ = true;
    await_changed(before + 1);
    // The second stream status request belongs to the first tick. Waiting for it keeps the opening
    // polls from running into the state and answers the test sets next. The count is per fake, so
    // a reused Offered would pass at once.
    ASSERT_TRUE(test::wait_for([&] { return offered.obs->count("GetStreamStatus") >= 2; }));
  }
  // Pushes an event and waits for the loop to have handled it.
  void event(const Offered& offered, std::string type, std::string_view data) {
    // Read before the push, because the loop may handle the event before push returns and the
    // change would then be missed.
    const int before = obs_changed();
    offered.events->push(std::move(type), data);
    await_changed(before + 1);
  }

  test::TempDir dir;
  base::ManualClock clock;
  std::shared_ptr<test::RecordingEvents> events = std::make_shared<test::RecordingEvents>();
  std::shared_ptr<core::AppState> state;
  std::shared_ptr<base::testing::ManualTimers> timers =
      std::make_shared<base::testing::ManualTimers>();
  Attempts attempts;
  KeyPressSender presses;
  // Set on the loop's strand before its first report to the page.
  KeyPressSender key_service;
  int key_service_starts = 0;
  bool started_ = false;

 private:
  test::FakeShell shell_;

 protected:
  montaro::runtime::Runtime runtime_{2, 2};

 public:
  // Declared after the shell and the runtime it is built from, so it is constructed after them and
  // destroyed before them.
  core::App app{shell_, runtime_};
};

// The loop still reports once when it starts switched off, which is what the first wait relies on.
// The save alone must then lead to an attempt, with the saved port in the URL.
TEST_F(ObsLoopTest, SwitchedOffAtStartTriesNothingUntilTheSettingsAreSaved) {
  start();
  await_changed(1);
  EXPECT_FALSE(link().connected);
  EXPECT_FALSE(link().error);
  EXPECT_EQ(attempts.made(), 0);

  enable(true, 4466);
  ASSERT_TRUE(test::wait_for([&] { return attempts.made() == 1; }));
  EXPECT_EQ(attempts.urls()[0], "ws://127.0.0.1:4466");
}

TEST_F(ObsLoopTest, FailedAttemptsRepeatEveryTenSecondsAndASaveRetriesAtOnce) {
  enable();
  start();
  await_changed(1);
  EXPECT_EQ(link().error, std::string(k_not_running));
  EXPECT_FALSE(link().connected);
  ASSERT_TRUE(waits_for(10s));
  EXPECT_EQ(attempts.made(), 1);

  // Stops one millisecond short of the ten seconds, so a wait that is too short shows as an extra
  // attempt. The next millisecond completes it.
  timers->advance(9999ms);
  EXPECT_EQ(attempts.made(), 1);
  timers->advance(1ms);
  await_changed(2);
  EXPECT_EQ(attempts.made(), 2);

  ASSERT_TRUE(waits_for(10s));
  enable();  // saved during the wait
  // No time is advanced after the save, so the third attempt can only come from the save.
  await_changed(3);
  EXPECT_EQ(attempts.made(), 3);
}

TEST_F(ObsLoopTest, APortThatNeverAnswersGivesUpAfterTenSeconds) {
  attempts.offer(Hang{});
  enable();
  start();
  ASSERT_TRUE(waits_for(10s));
  // The ten-second timer seen here is the limit on the attempt itself, not the wait between
  // attempts: nothing has been reported yet, so the attempt is still open.
  EXPECT_EQ(obs_changed(), 0);
  timers->advance(10s);
  await_changed(1);
  EXPECT_EQ(link().error, std::string(k_no_answer_text));
  ASSERT_TRUE(waits_for(10s));  // the wait before the next attempt
}

TEST_F(ObsLoopTest, ConnectingReadsTheVersionAndASaveReconnectsReadingItAnew) {
  link();
  // Puts an old error in the state so that the check below shows a successful connection clears
  // it.
  update_obs_state(*state, [](ObsState& s) { s.error = "old"; });
  Offered first;
  connect(first);
  EXPECT_TRUE(link().connected);
  EXPECT_EQ(link().connection, first.obs);
  EXPECT_EQ(link().version, "30.2.0");
  EXPECT_FALSE(link().error);
  const std::vector<std::string> asked = first.obs->asked();
  ASSERT_GE(asked.size(), 4u);
  // Only the first four requests have a fixed place here: the version, the record status used to
  // reconcile the state, then the first poll's record and stream status. Later ticks may already
  // have added more.
  const std::vector<std::string> opening(asked.begin(), asked.begin() + 4);
  EXPECT_EQ(opening, (std::vector<std::string>{"GetVersion", "GetRecordStatus", "GetRecordStatus",
                                               "GetStreamStatus"}));
  ASSERT_TRUE(waits_for(15s));

  Offered second;
  second.obs->answer("GetVersion", R"({"obsVersion":31})");  // not text: absent
  const int before = obs_changed();
  attempts.offer(second);
  enable();
  await_changed(before + 2);  // dropped, then connected again
  // Waits for the second fake itself, as counting changes alone would not tell which connection
  // the state holds.
  ASSERT_TRUE(test::wait_for([&] { return link().connection == second.obs; }));
  EXPECT_EQ(link().version, std::nullopt);
  EXPECT_EQ(attempts.made(), 2);
}

TEST_F(ObsLoopTest, TheStatusTimerPollsEveryFifteenSeconds) {
  Offered offered;
  connect(offered);
  ASSERT_TRUE(waits_for(15s));
  timers->advance(15s);
  // connect() returns with the count at 2, from the first poll and the first tick. Each 15 s step
  // must then add exactly one: 3, then 4.
  ASSERT_TRUE(test::wait_for([&] { return offered.obs->count("GetStreamStatus") == 3; }));
  timers->advance(15s);
  ASSERT_TRUE(test::wait_for([&] { return offered.obs->count("GetStreamStatus") == 4; }));
}

TEST_F(ObsLoopTest, OBSQuittingKeepsTheRecordingFieldsAndTriesAgainAtOnce) {
  Offered offered;
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":0})");
  offered.obs->answer("GetStreamStatus", R"({"outputActive":true,"outputDuration":0})");
  connect(offered);
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED","outputPath":"/rec/a.mkv"})");
  // Saved while the link is up, so the start time can be compared after the link ends and not just
  // checked for presence.
  const ObsState before = link();
  ASSERT_TRUE(before.recording && before.streaming);

  const int changed = obs_changed();
  // Ends with no reason given, which leads to an immediate attempt. The script is empty, so that
  // attempt fails at once and gives the second of the two changes awaited.
  offered.events->end();  // OBS closed it
  await_changed(changed + 2);  // the end, then the failed attempt that follows at once
  const ObsState after = link();
  EXPECT_FALSE(after.connected);
  EXPECT_FALSE(after.connection);
  EXPECT_EQ(attempts.made(), 2);
  EXPECT_TRUE(after.recording);
  EXPECT_TRUE(after.streaming);
  EXPECT_EQ(after.file, "/rec/a.mkv");
  EXPECT_EQ(after.file_start, before.file_start);
}

TEST_F(ObsLoopTest, TheEndReasonOfTheLinkIsTheError) {
  Offered offered;
  connect(offered);
  // The attempt that follows the end hangs, so its own failure cannot replace the end reason
  // before it is checked.
  attempts.offer(Hang{});
  offered.events->end("OBS sent a message over 1 MiB, so Montaro closed the link.");
  ASSERT_TRUE(test::wait_for([&] { return !link().connected; }));
  EXPECT_EQ(link().error, "OBS sent a message over 1 MiB, so Montaro closed the link.");
}

// A link Montaro drops itself is tried again only after a wait that doubles up to 30 s; a link
// that held a minute starts the waits from 1 s again, and a save still reconnects at once.
TEST_F(ObsLoopTest, ALinkMontaroDroppedIsRetriedAfterAGrowingWait) {
  // A link ended with this reason is retried after a wait, unlike the end without a reason in the
  // test where OBS quits.
  const std::string flooded =
      "OBS sent events faster than Montaro could take them, so Montaro dropped the link.";
  Offered first;
  connect(first);
  // Follows the link currently in use; drop_and_wait moves it to the new connection at the end of
  // each round.
  std::shared_ptr<FakeEvents> open = first.events;
  // One round: offers the next connection, ends the current one and checks that the new attempt
  // comes exactly when the wait is over. A failed ASSERT leaves only this lambda, so callers check
  // HasFatalFailure before going on.
  auto drop_and_wait = [&](std::chrono::milliseconds expected) {
    SCOPED_TRACE(expected.count());
    Offered next;
    attempts.offer(next);
    const int made = attempts.made();
    open->end(flooded);
    ASSERT_TRUE(waits_for(expected));
    EXPECT_EQ(link().error, flooded);
    timers->advance(expected - 1ms);
    EXPECT_EQ(attempts.made(), made);
    timers->advance(1ms);
    ASSERT_TRUE(test::wait_for([&] { return link().connection == next.obs; }));
    EXPECT_EQ(attempts.made(), made + 1);
    open = next.events;
  };
  // Doubling from 1 s gives 1, 2, 4, 8 and 16; the next would be 32 and is held at 30, and so is
  // the one after. Each link is dropped without advancing the timers while it is up, so none holds
  // long enough to start the waits again.
  for (auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    drop_and_wait(wait);
    if (HasFatalFailure()) return;
  }

  timers->advance(1min);  // this link held a minute
  // Back at 1 s after the minute, and the next round's 2 s shows that the doubling starts anew as
  // well.
  drop_and_wait(1s);
  drop_and_wait(2s);
  if (HasFatalFailure()) return;

  Offered saved;
  attempts.offer(saved);
  const int made = attempts.made();
  open->end(flooded);
  // The rounds before waited 1 s and 2 s, so 4 s is due now. The timers are not advanced after
  // this, so the new link can only come from the save.
  ASSERT_TRUE(waits_for(4s));
  enable();
  ASSERT_TRUE(test::wait_for([&] { return link().connection == saved.obs; }));
  EXPECT_EQ(attempts.made(), made + 1);
}

// Calls the reading and reconciling functions directly, without starting the loop, so each case
// needs only a state, a reply and a time.
TEST_F(ObsLoopTest, ReconcilingTheRecordStateAtConnect) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> start_behind;  // fileStart − fileBase, ms before now
    bool recording;
    std::optional<std::string_view> status;  // GetRecordStatus; none: it fails
    bool kept;                               // file, fileStart and the flag count stay
    bool recording_after;
  };
  // The start OBS implies is now minus its outputDuration, and the state's own is file_start minus
  // file_base. In the first case these are 60000 and 64999 ms ago, 4999 apart, so the file is
  // kept; at 5000 apart it counts as another recording. A stopped, malformed or failed status
  // leaves the file fields alone.
  const Case cases[] = {
      {"same recording", 60'000 + 4'999, true, R"({"outputActive":true,"outputDuration":60000})",
       true, true},
      {"5 s apart", 60'000 + 5'000, true, R"({"outputActive":true,"outputDuration":60000})", false,
       true},
      {"not followed as recording", 60'000, false,
       R"({"outputActive":true,"outputDuration":60000})", false, true},
      {"no start known", std::nullopt, true, R"({"outputActive":true,"outputDuration":1})", false,
       true},
      {"not recording", 60'000, true, R"({"outputActive":false,"outputDuration":0})", true, false},
      {"active of the wrong type", 60'000, true, R"({"outputActive":"yes"})", true, true},
      {"status failed", 60'000, true, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t now = base::unix_ms(clock);
    update_obs_state(*state, [&](ObsState& s) {
      s.file = "/rec/old.mkv";
      s.file_base = 1000;
      // The 1000 added here matches file_base, so subtracting the base gives start_behind again.
      // For 64999 the file starts 63999 ms ago and the recording 64999 ms ago.
      s.file_start = c.start_behind ? std::optional(now - *c.start_behind + 1000) : std::nullopt;
      s.flags_this_recording = 3;
      s.recording = c.recording;
    });
    const ObsState before = link();
    FakeObs obs;
    obs.answer("GetRecordStatus", c.status);
    obs.answer("GetStreamStatus", std::nullopt);
    RecordStatusAtConnect found =
        read_record_status(c.status ? base::Result<json::Value>(testing::json_of(*c.status))
                                    : base::Result<json::Value>(base::fail(std::string("failed"))));
    // Works on a copy, so the state before stays available for comparison. The same now is used
    // for the start above and here, which makes the 4999 and 5000 ms cases exact.
    ObsState after = before;
    reconcile_record_state(after, found, now);
    EXPECT_EQ(after.recording, c.recording_after);
    if (c.kept) {
      EXPECT_EQ(after.file, before.file);
      EXPECT_EQ(after.file_start, before.file_start);
      EXPECT_EQ(after.file_base, before.file_base);
      EXPECT_EQ(after.flags_this_recording, 3u);
    } else {
      EXPECT_EQ(after.file, std::nullopt);
      EXPECT_EQ(after.file_start, std::nullopt);
      EXPECT_EQ(after.file_base, 0u);
      EXPECT_EQ(after.flags_this_recording, 0u);
    }
  }
}

TEST_F(ObsLoopTest, ARecordingFoundAtConnectGetsItsStartFromTheFirstPoll) {
  // A path left from earlier must not be taken for the recording found at connect; the check below
  // expects no file until OBS names one.
  update_obs_state(*state, [](ObsState& s) { s.file = "/rec/before-restart.mkv"; });
  Offered offered;
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":90000})");
  connect(offered);
  EXPECT_TRUE(link().recording);
  EXPECT_EQ(link().file, std::nullopt);
  // The clock is manual and has not moved, so the start is exactly the 90000 ms of outputDuration
  // before now.
  EXPECT_EQ(link().file_start, base::unix_ms(clock) - 90000);
  EXPECT_EQ(count("SELECT count(*) FROM rec_files"), 0);  // no file known yet
}

TEST_F(ObsLoopTest, ARecordingStartedAndStoppedGivesItsRow) {
  Offered offered;
  connect(offered);
  // Set before the event because handling it also polls, and the poll must agree that a recording
  // has just begun.
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":0})");
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED","outputPath":"/rec/a.mkv"})");
  const std::int64_t began = base::unix_ms(clock);
  EXPECT_TRUE(link().recording);
  EXPECT_EQ(link().file, "/rec/a.mkv");
  EXPECT_EQ(link().file_start, began);
  EXPECT_EQ(link().flags_this_recording, 0u);

  clock.advance(30s);
  // The stop names a different path on purpose: a file already known wins, so the row keeps a.mkv
  // and ends 30 s after its start.
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STOPPED","outputPath":"/rec/other.mkv"})");
  EXPECT_FALSE(link().recording);
  EXPECT_EQ(link().file, "/rec/a.mkv");  // kept until the next recording
  EXPECT_EQ(text("SELECT file || ' ' || (wall_end - wall_start) FROM rec_files"),
            "/rec/a.mkv 30000");
  EXPECT_EQ(count("SELECT count(*) FROM rec_files WHERE file = '/rec/other.mkv'"), 0);
}

TEST_F(ObsLoopTest, AFileLearnedOnlyAtTheStopGoesToTheFlagsWithoutOne) {
  Offered offered;
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":5000})");
  connect(offered);  // found recording: its file unknown
  {
    auto db = state->lock_database();
    // Three kinds of flag: one with no file, one with no file but a stream_start, and one that
    // already has a file. Only the first may be given the path learned at the stop.
    ASSERT_TRUE(db->db.exec(
        "INSERT INTO obs_flags (file, at_ms, created) VALUES (NULL, 1, 1);"
        "INSERT INTO obs_flags (file, at_ms, created, stream_start) VALUES (NULL, 2, 1, 5);"
        "INSERT INTO obs_flags (file, at_ms, created) VALUES ('/rec/x.mkv', 3, 1);"));
  }
  clock.advance(10s);
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STOPPED","outputPath":"/rec/b.mkv"})");
  // group_concat skips nulls, so coalesce shows a missing file as a dash and keeps its place in
  // the at_ms order.
  EXPECT_EQ(text("SELECT group_concat(coalesce(file, '-'), ' ') FROM (SELECT file FROM obs_flags "
                 "ORDER BY at_ms)"),
            "/rec/b.mkv - /rec/x.mkv");
  // The status put the start 5 s before the connect and the clock then moved 10 s, which makes the
  // row 15000 ms long.
  EXPECT_EQ(text("SELECT file || ' ' || (wall_end - wall_start) FROM rec_files"),
            "/rec/b.mkv 15000");
}

TEST_F(ObsLoopTest, APathFromOBSThatIsNotCleanAndAbsoluteNeverReachesARow) {
  // One path for each way to be refused: relative, with a parent step, with a current-directory
  // step, and empty.
  for (std::string_view path : {"rec/a.mkv", "/rec/../etc/a.mkv", "/rec/./a.mkv", ""}) {
    SCOPED_TRACE(std::string(path));
    Offered offered;
    offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":0})");
    // Clears what an earlier round may have left, so a file found later in this round could only
    // come from the path being tried.
    update_obs_state(*state, [](ObsState& s) {
      s.file.reset();
      s.file_start.reset();
    });
    connect(offered);
    {
      auto db = state->lock_database();
      // This flag has no file, so an accepted path would be written to it at the stop. The final
      // check on obs_flags would then fail.
      ASSERT_TRUE(db->db.exec("INSERT INTO obs_flags (file, at_ms, created) VALUES (NULL, 1, 1)"));
    }
    const std::string data =
        json::Value::make_object(
            {{"outputState", json::Value::make_string("OBS_WEBSOCKET_OUTPUT_STARTED")},
             {"outputPath", json::Value::make_string(std::string(path))}})
            .dump();
    event(offered, "RecordStateChanged", data);
    EXPECT_EQ(link().file, std::nullopt);
    event(offered, "RecordFileChanged",
          json::Value::make_object({{"newOutputPath", json::Value::make_string(std::string(path))}})
              .dump());
    EXPECT_EQ(link().file, std::nullopt);
    std::string stopped = data;
    // Both words have seven letters, so the replacement turns the start message into a stop with
    // the same path.
    stopped.replace(stopped.find("STARTED"), 7, "STOPPED");
    event(offered, "RecordStateChanged", stopped);
    EXPECT_EQ(count("SELECT count(*) FROM rec_files"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM obs_flags WHERE file IS NOT NULL"), 0);
  }
}

TEST_F(ObsLoopTest, AFileSplitEndsTheOldRowAndStartsTheNewFileAtTheSplit) {
  Offered offered;
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":0})");
  connect(offered);
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED","outputPath":"/rec/part1.mkv"})");
  const std::int64_t began = base::unix_ms(clock);
  // Set by hand to show that a split, unlike a new recording, keeps the flag count.
  update_obs_state(*state, [](ObsState& s) { s.flags_this_recording = 2; });

  clock.advance(40min);
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":2400000})");
  event(offered, "RecordFileChanged", R"({"newOutputPath":"/rec/part2.mkv"})");
  const ObsState after = link();
  EXPECT_EQ(after.file, "/rec/part2.mkv");
  // The base is where the new file begins within the whole recording: 40 min is 2400000 ms. Its
  // wall start is later by the same amount, so start minus base still gives the start of the
  // recording.
  EXPECT_EQ(after.file_base, 2'400'000u);
  EXPECT_EQ(after.file_start, began + 2'400'000);
  EXPECT_EQ(after.flags_this_recording, 2u);
  EXPECT_TRUE(after.recording);
  // The old row ends at the split with its full length. The new one already exists but has length
  // 0, since no time has passed since the split.
  EXPECT_EQ(text("SELECT group_concat(file || ' ' || (wall_end - wall_start), ', ') FROM "
                 "(SELECT * FROM rec_files ORDER BY wall_start)"),
            "/rec/part1.mkv 2400000, /rec/part2.mkv 0");

  // A path that is not text clears the file, so the old one is not credited with what follows, and
  // no third row is added.
  event(offered, "RecordFileChanged", R"({"newOutputPath":7})");
  EXPECT_EQ(link().file, std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM rec_files"), 2);
}

TEST_F(ObsLoopTest, OtherRecordStatesAndUnknownEventsOnlyPollAndTell) {
  Offered offered;
  connect(offered);
  update_obs_state(*state, [](ObsState& s) {
    s.recording = true;
    s.file = "/rec/a.mkv";
  });
  // Covers a record state that is neither start nor stop, a state that is not text, an event of
  // unknown type, and a stream that is only starting. Each must still cause a report, which
  // event() waits for.
  for (auto [type, data] :
       {std::pair{"RecordStateChanged", R"({"outputState":"OBS_WEBSOCKET_OUTPUT_PAUSED"})"},
        std::pair{"RecordStateChanged", R"({"outputState":5})"},
        std::pair{"SceneChanged", R"({"sceneName":"Main"})"},
        std::pair{"StreamStateChanged", R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTING"})"}}) {
    SCOPED_TRACE(std::string(type) + " " + data);
    event(offered, type, data);
    EXPECT_TRUE(link().recording);
    EXPECT_EQ(link().file, "/rec/a.mkv");
  }
}

TEST_F(ObsLoopTest, StreamStartedAndStopped) {
  Offered offered;
  connect(offered);
  // A count other than zero, so the check below shows that the start of a stream resets it.
  update_obs_state(*state, [](ObsState& s) { s.flags_this_stream = 4; });
  offered.obs->answer("GetStreamStatus", R"({"outputActive":true,"outputDuration":1000})");
  event(offered, "StreamStateChanged", R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED"})");
  EXPECT_TRUE(link().streaming);
  EXPECT_EQ(link().flags_this_stream, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM stream_runs WHERE open = 1"), 1);

  (void)obs_tables(*state).twitch_wake.take();
  // The wake has just been taken, so the one found at the end of the test must come from the stop.
  clock.advance(1min);
  event(offered, "StreamStateChanged", R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STOPPED"})");
  EXPECT_FALSE(link().streaming);
  EXPECT_EQ(count("SELECT count(*) FROM stream_runs WHERE open = 1"), 0);
  // The status at the start said 1000 ms had already run, so the run began 1 s before the event;
  // the minute on the clock makes 61000.
  EXPECT_EQ(count("SELECT wall_end - wall_start FROM stream_runs"), 61'000);
  EXPECT_TRUE(obs_tables(*state).twitch_wake.take());
}

TEST_F(ObsLoopTest, TheStreamPollLeavesStreamingAloneWhenItFails) {
  struct Case {
    std::optional<std::string_view> answer;
    bool streaming;
  };
  // A failed request leaves streaming as it was. A reply that arrives decides it: a negative or
  // fractional duration makes the status count as not streaming even though outputActive is true.
  const Case cases[] = {{std::nullopt, true},
                        {R"({"outputActive":false,"outputDuration":0})", false},
                        {R"({"outputActive":true,"outputDuration":-5})", false},
                        {R"({"outputActive":true,"outputDuration":2.5})", false}};
  Offered offered;
  connect(offered);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer.value_or("fails")));
    // Set again in each round, so a false afterwards must come from this round's poll.
    update_obs_state(*state, [](ObsState& s) { s.streaming = true; });
    offered.obs->answer("GetStreamStatus", c.answer);
    const std::size_t polls = offered.obs->count("GetStreamStatus");
    timers->advance(15s);
    ASSERT_TRUE(test::wait_for([&] { return offered.obs->count("GetStreamStatus") > polls; }));
    event(offered, "Noop", "{}");  // served after the poll: the loop runs one source at a time
    EXPECT_EQ(link().streaming, c.streaming);
  }
}

TEST_F(ObsLoopTest, KeyPressesWhileSwitchedOffAreHandledOnceTheLinkIsOn) {
  start();
  await_changed(1);
  // Two buttons that fail differently: one failure twice in a minute is logged once.
  presses(0);
  presses(9);
  EXPECT_TRUE(flag_activity().empty());  // not taken while off
  // Nothing is offered, so the attempt fails. The presses are still taken from the channel and
  // each leaves its failure in the activity.
  enable();
  ASSERT_TRUE(test::wait_for([&] { return flag_activity().size() == 2; }));
  EXPECT_EQ(attempts.made(), 1);
}

TEST_F(ObsLoopTest, AKeyPressWhileConnectedRunsItsButton) {
  Offered offered;
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":0})");
  connect(offered);
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED","outputPath":"/rec/a.mkv"})");
  presses(0);
  ASSERT_TRUE(test::wait_for([&] { return offered.obs->count("CreateRecordChapter") == 1; }));
  // Waited for separately, because the request to OBS and the row in the database need not appear
  // at the same moment.
  ASSERT_TRUE(test::wait_for([&] { return count("SELECT count(*) FROM obs_flags") == 1; }));
}

TEST_F(ObsLoopTest, TheKeyServiceIsStartedOnceWithASendingEndOfTheLoopsChannel) {
  Offered offered;
  offered.obs->answer("GetRecordStatus", R"({"outputActive":true,"outputDuration":0})");
  connect(offered);
  EXPECT_EQ(key_service_starts, 1);
  event(offered, "RecordStateChanged",
        R"({"outputState":"OBS_WEBSOCKET_OUTPUT_STARTED","outputPath":"/rec/a.mkv"})");
  // Pressed through the sender given to the key service, not the one returned by start. The flag
  // shows that it reaches the same loop.
  key_service(0);
  ASSERT_TRUE(test::wait_for([&] { return count("SELECT count(*) FROM obs_flags") == 1; }));
  EXPECT_EQ(key_service_starts, 1);
}

// An OBS that sends events without pause: the real link drops, and the loop waits before each
// new link instead of reconnecting at once, again and again.
TEST_F(ObsLoopTest, AFloodingOBSIsReconnectedOnlyAfterAGrowingWait) {
  test::ObsStandIn obs;
  obs.set_greeting(test::ObsGreeting::flood);
  ASSERT_TRUE(save_obs_settings(*state, true, obs.port(), std::nullopt, std::nullopt));
  ObsLoopDeps deps;
  deps.timers = timers;
  auto executor = runtime::io_context(runtime_).get_executor();
  deps.connect = [executor, on = timers](std::string url, std::string password) {
    return obs_connect(executor, std::move(url), std::move(password), on);
  };
  presses = start_obs_event_loop(app, std::move(deps));
  auto connections = [&] {
    int n = 0;
    obs.wait([&](const test::ObsSeen& seen) {
      n = seen.connections;
      return true;
    });
    return n;
  };
  for (auto wait : {1s, 2s, 4s}) {
    SCOPED_TRACE(wait.count());
    ASSERT_TRUE(waits_for(wait)) << connections() << " connections";
    const int made = connections();
    EXPECT_EQ(link().error,
              "OBS sent events faster than Montaro could take them, so Montaro dropped the link.");
    EXPECT_FALSE(link().connected);
    timers->advance(wait - 1ms);
    // One millisecond before the wait ends there must be no new connection; the last millisecond
    // then allows exactly one more.
    EXPECT_EQ(connections(), made);
    timers->advance(1ms);
    ASSERT_TRUE(obs.wait_identified(made + 1));
  }
}

TEST_F(ObsLoopTest, TheRealLinkToTheStandInConnectsAndReconnectsWithRequestIdsFromOne) {
  test::ObsStandIn obs;
  obs.set_obs_version("30.9.1");
  ASSERT_TRUE(save_obs_settings(*state, true, obs.port(), std::nullopt, std::nullopt));
  ObsLoopDeps deps;
  deps.timers = timers;
  auto executor = runtime::io_context(runtime_).get_executor();
  deps.connect = [executor, on = timers](std::string url, std::string password) {
    return obs_connect(executor, std::move(url), std::move(password), on);
  };
  presses = start_obs_event_loop(app, std::move(deps));
  // The version, the record state, the first poll's two and the first tick's two.
  ASSERT_TRUE(obs.wait_requests(6));
  ASSERT_TRUE(test::wait_for([&] { return link().connected && link().version == "30.9.1"; }));
  auto ids = [&] {
    std::vector<std::string> got;
    for (const auto& request : obs.requests()) got.push_back(request.value("requestId", ""));
    return got;
  };
  const std::vector<std::string> first = ids();
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 3),
            (std::vector<std::string>{"1", "2", "3"}));

  obs.set_obs_version("31.0.0");
  // Also the index of the first request on the second link, because the list grows across
  // connections.
  const std::size_t before = first.size();
  ASSERT_TRUE(save_obs_settings(*state, true, obs.port(), std::nullopt, std::nullopt));
  ASSERT_TRUE(obs.wait_identified(2));
  ASSERT_TRUE(test::wait_for([&] { return link().connected && link().version == "31.0.0"; }));
  ASSERT_TRUE(obs.wait_requests(before + 1));
  // Request numbering belongs to a connection, so the new link begins at 1 again instead of going
  // on from the last id.
  EXPECT_EQ(ids()[before], "1");
  EXPECT_EQ(obs.requests()[before].value("requestType", ""), "GetVersion");
}

}  // namespace
}  // namespace montaro::obs
