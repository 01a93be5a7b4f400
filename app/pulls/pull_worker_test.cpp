// The download worker and the stop of every download on a real runtime and database, with the
// engine's fetch stood in for and the waits made short: nothing before the engine runs, at most
// two at a time, oldest first, leftovers of finished downloads removed at start, and the bounded
// stop before quitting.

#include "app/pulls/pull_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "app/pulls/pull_run.hpp"
#include "app/pulls/testing/pull_fixture.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/running_downloads.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PullWorker : public testing::PullFixture {
 public:
  // Every fetch waits until the test opens the gate, or until its stop flag is set.
  PullHooks gated() {
    auto h = hooks();
    h.fetch = [this](core::AppState&,
                     const FetchCall& call) -> base::Result<engine::blobs::FetchReport> {
      std::unique_lock lock(mutex);
      started.push_back(call.ticket);
      ++in_flight;
      most_in_flight = std::max(most_in_flight, in_flight);
      // The stop flag is polled: nothing notifies when it is set.
      while (open == 0 && !call.stop->load()) opened.wait_for(lock, 1ms);
      --in_flight;
      if (call.stop->load() && open == 0) return base::fail(engine::blobs::cancelled_error());
      --open;
      return engine::blobs::FetchReport{};
    };
    return h;
  }
  void let_one_finish() {
    std::lock_guard lock(mutex);
    ++open;
    opened.notify_all();
  }
  void let_all_finish() {
    std::lock_guard lock(mutex);
    open = 1000;
    opened.notify_all();
  }
  std::vector<std::string> started_tickets() {
    std::lock_guard lock(mutex);
    return started;
  }
  // The gated hooks with the worker resting on virtual time, so a test says how many rounds pass.
  PullHooks stepped() {
    auto h = gated();
    h.timing.worker_period = k_period;
    h.timing.timers = &timers;
    return h;
  }
  // Ends the worker's rest and returns once the round after it is over and the next rest begun.
  void next_round() {
    ASSERT_TRUE(test::wait_for([&] { return resting(); }));
    timers.advance(k_period);
    ASSERT_TRUE(test::wait_for([&] { return resting(); }));
  }
  bool resting() const {
    const auto pending = timers.pending();
    return std::count(pending.begin(), pending.end(), k_period) == 1;
  }

  // Apart from every other wait on these timers (a quiet download's 3 s).
  static constexpr std::chrono::milliseconds k_period{2000};
  runtime::testing::ManualTimers timers;
  int flying() {
    std::lock_guard lock(mutex);
    return in_flight;
  }
  void start_engine() {
    ASSERT_TRUE(t.state->set_engine(std::make_shared<test::HeldEngine>(t.dir / "store")));
  }
  ~PullWorker() override { let_all_finish(); }

  test::TempDir here;
  std::condition_variable opened;
  std::vector<std::string> started;
  int open = 0;
  int in_flight = 0;
  int most_in_flight = 0;
};

TEST_F(PullWorker, StartsNothingBeforeTheEngineRunsThenAtMostTwoOldestFirst) {
  const std::string dest = (here / "In").string();
  auto first = insert(dest, std::nullopt, "1", "t1");
  auto second = insert(dest, std::nullopt, "2", "t2");
  auto third = insert(dest, std::nullopt, "3", "t3");
  start_pull_worker(app, stepped());
  // Some rounds pass without the engine.
  next_round();
  next_round();
  EXPECT_TRUE(started_tickets().empty());
  EXPECT_EQ(row(first).status, "queued");

  start_engine();
  next_round();
  ASSERT_TRUE(test::wait_for([&] { return flying() == 2; }));
  // The two oldest, in either order: each runs on a task of its own.
  auto first_two = started_tickets();
  std::sort(first_two.begin(), first_two.end());
  EXPECT_EQ(first_two, (std::vector<std::string>{"t1", "t2"}));
  // More rounds with two running start none.
  next_round();
  next_round();
  EXPECT_EQ(row(third).status, "queued");
  EXPECT_EQ(test::running(app).size(), 2u);

  let_one_finish();
  ASSERT_TRUE(test::wait_for([&] { return test::running(app).size() == 1; }));
  next_round();
  ASSERT_TRUE(test::wait_for([&] { return started_tickets().size() == 3; }));
  let_all_finish();
  ASSERT_TRUE(test::wait_for([&] {
    return row(first).status == "done" && row(second).status == "done" &&
           row(third).status == "done";
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(most_in_flight, 2);
}

TEST_F(PullWorker, LeavesRunningAndNotYetDueRowsAlone) {
  start_engine();
  const std::string dest = (here / "In").string();
  auto registered = insert(dest, std::nullopt, "r", "registered");
  auto later = insert(dest, std::nullopt, "l", "later");
  auto due = insert(dest, std::nullopt, "d", "due");
  test::with_downloads(app, [&](core::DownloadRecords& records) {
    records.running.emplace(core::PullId{registered}, std::make_shared<std::atomic<bool>>());
  });
  sql("UPDATE pulls SET status = 'waiting', next_try_at = " + std::to_string(now() + 60) +
      " WHERE id = " + std::to_string(later));
  sql("UPDATE pulls SET status = 'waiting', next_try_at = " + std::to_string(now()) +
      " WHERE id = " + std::to_string(due));
  let_all_finish();
  start_pull_worker(app, stepped());
  // The registered row counts as running and comes first: the rounds start nothing.
  next_round();
  next_round();
  EXPECT_TRUE(started_tickets().empty());
  EXPECT_EQ(row(registered).status, "queued");
  test::with_downloads(app, [](core::DownloadRecords& records) { records.running.clear(); });
  next_round();
  ASSERT_TRUE(test::wait_for([&] { return row(due).status == "done"; }));
  ASSERT_TRUE(test::wait_for([&] { return row(registered).status == "done"; }));
  EXPECT_EQ(row(later).status, "waiting");
  auto started_now = started_tickets();
  std::sort(started_now.begin(), started_now.end());
  EXPECT_EQ(started_now, (std::vector<std::string>{"due", "registered"}));
}

// A download that becomes due starts without waiting out the rest, but never before the first.
TEST_F(PullWorker, AWakeUpEndsTheRestButNotTheFirstOne) {
  start_engine();
  let_all_finish();
  auto h = gated();
  h.timing.worker_period = 2s;
  h.timing.timers = &timers;
  const std::string dest = (here / "In").string();
  auto first = insert(dest, std::nullopt, "1", "t1");
  start_pull_worker(app, h);
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  wake_pull_worker(*t.state);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(row(first).status, "queued");

  timers.advance(2s);
  ASSERT_TRUE(test::wait_for([&] { return row(first).status == "done"; }));
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  auto second = insert(dest, std::nullopt, "2", "t2");
  wake_pull_worker(*t.state);
  ASSERT_TRUE(test::wait_for([&] { return row(second).status == "done"; }));
  EXPECT_EQ(started_tickets(), (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(PullWorker, RemovesThePartialDataOfFinishedDownloadsAtStart) {
  const std::string dest = (here / "In").string();
  auto done = insert(dest);
  auto failed = insert(dest);
  sql("UPDATE pulls SET status = 'done' WHERE id = " + std::to_string(done));
  sql("UPDATE pulls SET status = 'failed' WHERE id = " + std::to_string(failed));
  fs::create_directories(pull_partial_path(dest, done));
  fs::create_directories(pull_partial_path(dest, failed));
  start_pull_worker(app, gated());
  ASSERT_TRUE(test::wait_for([&] { return !fs::exists(pull_partial_path(dest, done)); }));
  EXPECT_TRUE(fs::exists(pull_partial_path(dest, failed)));
}

TEST_F(PullWorker, StopAllPullsWithNothingRunningReturnsAtOnce) {
  auto timing = hooks().timing;
  timing.stop_check_wait = 1h;  // a wait would never end in time
  run(stop_all_pulls(app, timing));
  EXPECT_TRUE(
      test::with_downloads(app, [](core::DownloadRecords& records) { return records.stopping; }));
}

TEST_F(PullWorker, ResumingAfterTheStopLetsDownloadsStartAgain) {
  auto timing = hooks().timing;
  timing.stop_check_wait = 1h;
  run(stop_all_pulls(app, timing));
  run(resume_pulls(app));
  EXPECT_FALSE(
      test::with_downloads(app, [](core::DownloadRecords& records) { return records.stopping; }));
}

TEST_F(PullWorker, StopAllPullsGivesUpOnADownloadThatNeverStops) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  test::with_downloads(
      app, [&](core::DownloadRecords& records) { records.running.emplace(core::PullId{1}, flag); });
  run(stop_all_pulls(app, hooks().timing));
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(test::running(app).size(), 1u);
}

TEST_F(PullWorker, AfterTheStopDownloadsGoBackToTheQueueAndNothingStarts) {
  start_engine();
  const std::string dest = (here / "In").string();
  auto running = insert(dest, std::nullopt, "r", "running");
  start_pull_worker(app, stepped());
  next_round();
  ASSERT_TRUE(test::wait_for([&] { return flying() == 1; }));
  bool stopped = false;
  std::mutex m;
  std::condition_variable cv;
  // Quitting's hook, as start-up installs it.
  auto stop = app.stop_downloads();
  ASSERT_TRUE(stop);
  (*stop)([&] {
    std::lock_guard lock(m);
    stopped = true;
    cv.notify_all();
  });
  // The stop looks again on the test's time, and only once the download is gone, so it never
  // gives up early on a slow machine.
  ASSERT_TRUE(test::wait_for([&] { return test::running(app).empty(); }));
  const auto stop_wait = hooks().timing.stop_check_wait;
  ASSERT_TRUE(test::wait_for([&] {
    {
      std::lock_guard lock(m);
      if (stopped) return true;
    }
    const auto pending = timers.pending();
    if (std::find(pending.begin(), pending.end(), stop_wait) != pending.end())
      timers.advance(stop_wait);
    return false;
  }));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return stopped; }));
  }
  EXPECT_TRUE(test::running(app).empty());
  EXPECT_EQ(row(running).status, "queued");
  EXPECT_EQ(row(running).error, std::nullopt);
  auto queued = insert(dest, std::nullopt, "q", "queued");
  next_round();
  next_round();
  EXPECT_EQ(row(queued).status, "queued");
  EXPECT_EQ(started_tickets(), std::vector<std::string>{"running"});
}

}  // namespace
}  // namespace montaro::pulls
