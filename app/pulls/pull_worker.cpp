/*
 * One coroutine on a strand of its own alternates rests and rounds: a round counts the registered
 * downloads, reads as many due rows as there is room for and hands each to begin_pull. The loop
 * and the stop meet in the download records, which hold the stopping flag and the running entries
 * and are reached through app.downloads().run. Stopping sets the flags there and polls until the
 * entries are gone; resuming clears the stopping flag, then wakes the loop.
 */
#include "app/pulls/pull_worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/downloads.hpp"
#include "app/pulls/begin_pull.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/pulls/pull_run.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/timers.hpp"

namespace montaro::pulls {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Both values are copied in a single visit to the records, so they belong to the same moment.
struct RunningNow {
  std::size_t count = 0;
  bool stopping = false;
};

asio::awaitable<RunningNow> running_now(core::App& app) {
  auto read = [](core::DownloadRecords& records) {
    return RunningNow{records.running.size(), records.stopping};
  };
  co_return co_await app.downloads().run(std::move(read));
}

asio::awaitable<bool> is_running(core::App& app, std::int64_t id) {
  auto read = [id](core::DownloadRecords& records) {
    return records.running.contains(core::PullId{id});
  };
  co_return co_await app.downloads().run(std::move(read));
}

void remove_finished_leftovers(core::App& app, core::AppState& state) {
  std::vector<core::PullRow> rows;
  {
    // Held only while the rows are copied, so the file checks below run without the database lock.
    auto lock = state.lock_database();
    if (auto read = recent_pulls(lock->db)) rows = std::move(*read);
  }
  for (const auto& row : rows) {
    if (row.status != "done") continue;
    std::error_code error;
    // Its metadata can be read: it is there.
    const auto type = fs::symlink_status(pull_partial_path(row.dest, row.id), error).type();
    // The type is none when the status could not be read, so such a path is left alone. A symbolic
    // link counts as itself, even if its target is gone.
    if (type != fs::file_type::not_found && type != fs::file_type::none)
      remove_partial_later(app, row.id, row.dest);
  }
}

std::vector<core::PullRow> due_pulls(core::AppState& state, std::int64_t now, std::int64_t limit) {
  auto lock = state.lock_database();
  auto rows = query_pulls(lock->db,
                          fmt::format("SELECT {} FROM pulls WHERE status IN ('queued', 'waiting') "
                                      "AND next_try_at <= ?1 ORDER BY id LIMIT ?2",
                                      core::k_pull_columns),
                          now, limit);
  // A failed query looks like nothing due; a later round asks again.
  if (!rows) return {};
  return std::move(*rows);
}

// The worker's rest, which a wake-up ends early once the first rest is over. The wake-up's
// listener runs on the waking thread and only posts to the worker's strand.
class Rest {
 public:
  template <class Executor>
  Rest(core::AppState& state, runtime::Timers& timers, Executor strand)
      : signal_(state.services().pull_wake), timer_(timers.make()) {
    // The timer is a raw pointer, used only after the weak pointer locks: a handler that runs once
    // the Rest is gone finds no flags and returns.
    signal_.listen([weak = std::weak_ptr<Flags>(flags_), timer = timer_.get(), strand] {
      asio::post(strand, [weak, timer] {
        auto flags = weak.lock();
        if (!flags || !flags->waiting || !flags->wakeable) return;
        // Set before the cancel, so that take() can tell this wake-up from a cancelled wait.
        flags->woken = true;
        timer->cancel();
      });
    });
  }
  ~Rest() { signal_.listen({}); }
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  // False when the rest was cut short by anything but a wake-up (the runtime stopping).
  asio::awaitable<bool> take(std::chrono::milliseconds period) {
    // A wake-up during a round finds nobody waiting, so its handler does nothing; the signal is
    // picked up here and the next round follows without a rest.
    if (flags_->wakeable && signal_.take()) co_return true;
    flags_->waiting = true;
    flags_->woken = false;
    const bool fired = co_await runtime::wait(*timer_, period);
    flags_->waiting = false;
    flags_->wakeable = true;
    // A wake-up that came as the time ran out, or during the first rest, is used up by this round.
    (void)signal_.take();
    co_return fired || flags_->woken;
  }

 private:
  struct Flags {
    bool waiting = false;
    bool wakeable = false;  // the first rest always runs to its end
    bool woken = false;
  };
  runtime::WakeSignal& signal_;
  const std::unique_ptr<runtime::Timer> timer_;
  const std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

}  // namespace

asio::awaitable<void> pull_worker(core::App& app, PullHooks hooks) {
  auto state = app.state();
  if (!state) co_return;
  remove_finished_leftovers(app, *state);
  runtime::Timers& timers = hooks.timing.timers ? *hooks.timing.timers : app.timers();
  Rest rest(*state, timers, co_await asio::this_coro::executor);
  while (!app.runtime().stopping()) {
    if (!co_await rest.take(hooks.timing.worker_period)) co_return;
    if (app.runtime().stopping()) co_return;
    if (!state->engine_if_running()) continue;
    const RunningNow now = co_await running_now(app);
    const auto running = static_cast<std::int64_t>(now.count);
    // This also keeps the limit below positive: with 3 running it would be -1, which SQLite takes
    // as no limit at all.
    if (running >= k_max_running_pulls || now.stopping) continue;
    auto rows = due_pulls(*state, unix_now(hooks.timing), k_max_running_pulls - running);
    for (auto& row : rows) {
      // A registered row can still read as queued, and it uses up part of the limit. With one
      // running and that row the oldest due, the limit is 1 and the round starts nothing.
      if (co_await is_running(app, row.id)) continue;
      co_await begin_pull(app, std::move(row), hooks);
    }
  }
}

void wake_pull_worker(core::AppState& state) { state.services().pull_wake.wake(); }

void start_pull_worker(core::App& app, PullHooks hooks) {
  // The timing is copied here, before hooks is moved into the worker below.
  app.set_stop_downloads([&app, timing = hooks.timing](std::function<void()> done) {
    stop_all_pulls(app, std::move(done), timing);
  });
  auto strand = asio::make_strand(runtime::io_context(app.runtime()));
  asio::co_spawn(strand, pull_worker(app, std::move(hooks)), asio::detached);
}

asio::awaitable<void> stop_all_pulls(core::App& app, PullTiming timing) {
  auto state = app.state();
  if (!state) co_return;
  auto stop_each = [](core::DownloadRecords& records) {
    records.stopping = true;
    for (auto& [id, flag] : records.running) flag->store(true);
  };
  co_await app.downloads().run(std::move(stop_each));
  auto timer = (timing.timers ? *timing.timers : app.timers()).make();
  // The count is read before each wait, so nothing running means no wait. Returning does not prove
  // that all have ended: after the last wait there is no further look.
  for (int check = 0; check < timing.stop_checks; ++check) {
    if ((co_await running_now(app)).count == 0) co_return;
    if (!co_await runtime::wait(*timer, timing.stop_check_wait)) co_return;
  }
}

void stop_all_pulls(core::App& app, std::function<void()> done, PullTiming timing) {
  auto strand = asio::make_strand(runtime::io_context(app.runtime()));
  // The exception is ignored, so `done` is called even when the stop failed.
  asio::co_spawn(strand, stop_all_pulls(app, timing), [done = std::move(done)](std::exception_ptr) {
    if (done) done();
  });
}

asio::awaitable<void> resume_pulls(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  // Cleared before the wake-up: a round that still saw the flag would use the wake-up and start
  // nothing until another rest was over.
  co_await app.downloads().run([](core::DownloadRecords& records) { records.stopping = false; });
  wake_pull_worker(*state);
}

}  // namespace montaro::pulls
