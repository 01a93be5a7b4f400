// The key upkeep task: one coroutine on a strand of its own. A round awaits its blocking steps
// (service requests, the database) on the blocking pool and the key-making strand; between rounds
// it waits on a timer that a wake-up cuts short. The coroutine runs one round at a time, so rounds
// never overlap.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cassert>
#include <chrono>
#include <memory>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::keys {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds k_round_interval = std::chrono::seconds(30);

// Owned by its coroutine; the wake-up and stop hooks hold it weakly.
class UpkeepTask {
 public:
  UpkeepTask(core::App& app, runtime::Timers& timers, std::shared_ptr<core::AppState> state,
             WorkspaceUpkeep upkeep)
      : app_(app),
        runtime_(app.runtime()),
        state_(std::move(state)),
        upkeep_(std::move(upkeep)),
        strand_(asio::make_strand(runtime::io_context(app.runtime()))),
        timer_(timers.make()) {}

  ~UpkeepTask() { signal().listen({}); }

  static void start(std::shared_ptr<UpkeepTask> task) {
    std::weak_ptr<UpkeepTask> weak = task;
    task->signal().listen([weak] {
      if (auto held = weak.lock()) asio::post(held->strand_, [held] { held->on_wake(); });
    });
    task->runtime_.on_stop([weak] {
      if (auto held = weak.lock()) asio::post(held->strand_, [held] { held->on_stop(); });
    });
    auto strand = task->strand_;
    asio::co_spawn(strand, run(std::move(task)), asio::detached);
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<UpkeepTask> task) {
    for (;;) {
      auto outcome = co_await key_upkeep(task->app_, *task->state_, task->upkeep_);
      assert(task->strand_.running_in_this_thread());
      task->record(std::move(outcome));
      if (task->ended()) co_return;
      if (task->signal().take()) continue;
      task->waiting_ = true;
      co_await runtime::wait(*task->timer_, k_round_interval);
      task->waiting_ = false;
      if (task->ended()) co_return;
      // A wake-up that came as the time ran out is used up by this round.
      (void)task->signal().take();
    }
  }

  // The rest run on the strand.
  void record(base::Result<key_material::KeyStatus> outcome) {
    record_round(state_->services().key_status, std::move(outcome));
    if (!runtime_.stopping()) (void)state_->events().emit("keys-changed", "null");
  }

  void on_wake() {
    assert(strand_.running_in_this_thread());
    if (waiting_ && signal().take()) timer_->cancel();
  }
  void on_stop() {
    assert(strand_.running_in_this_thread());
    stopped_ = true;
    timer_->cancel();
  }
  bool ended() const { return stopped_ || runtime_.stopping(); }

  runtime::WakeSignal& signal() { return state_->services().key_wake; }

  core::App& app_;
  runtime::Runtime& runtime_;
  const std::shared_ptr<core::AppState> state_;
  const WorkspaceUpkeep upkeep_;
  asio::strand<asio::io_context::executor_type> strand_;
  const std::unique_ptr<runtime::Timer> timer_;
  bool waiting_ = false;
  bool stopped_ = false;
};

}  // namespace

void start_key_upkeep(core::App& app, runtime::Timers& timers, WorkspaceUpkeep workspace_upkeep) {
  auto state = app.state();
  if (!state) return;
  UpkeepTask::start(
      std::make_shared<UpkeepTask>(app, timers, std::move(state), std::move(workspace_upkeep)));
}

void start_key_upkeep(core::App& app) {
  start_key_upkeep(app, app.timers(), workspace_key_upkeep());
}

}  // namespace montaro::keys
