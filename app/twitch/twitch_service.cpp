// The clip service: a check each minute, or at once when `twitch_wake` is raised, while Twitch is
// set up and an account linked. A raise during a check is kept by the signal and ends the next
// wait at once; the runtime's stop ends the wait for good.

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/wake_signal.hpp"
#include "app/twitch/clip_check.hpp"
#include "app/twitch/twitch_endpoints.hpp"
#include "app/twitch/twitch_state.hpp"
#include "app/twitch/twitch_tokens.hpp"
#include "base/resume_on.hpp"
#include "base/timers.hpp"

namespace montaro::twitch {

namespace {

constexpr std::chrono::milliseconds k_check_period = std::chrono::seconds(60);

// The wait between checks. The signal's listener and the stop hook run on whatever thread wakes
// or stops; they only cut the pending timer short, under the lock that also guards its start.
class Rest {
 public:
  Rest(runtime::WakeSignal& signal, base::Timers& timers)
      : signal_(signal), shared_(std::make_shared<Shared>(timers.make())) {}
  ~Rest() { signal_.listen({}); }
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  void start(runtime::Runtime& runtime) {
    std::weak_ptr<Shared> weak = shared_;
    signal_.listen([weak] {
      if (auto shared = weak.lock()) shared->cut_short(false);
    });
    runtime.on_stop([weak] {
      if (auto shared = weak.lock()) shared->cut_short(true);
    });
  }

  // Until `period` is over, the signal is raised (or was while nobody waited) or the runtime
  // stops.
  boost::asio::awaitable<void> wait(std::chrono::milliseconds period) {
    auto initiate = [shared = shared_, &signal = signal_,
                     period](base::Resume<std::exception_ptr, bool> resume) {
      std::lock_guard lock(shared->mutex);
      if (shared->stopped) {
        resume(std::exception_ptr(), false);
        return;
      }
      shared->waiting = true;
      shared->timer->start(period, [resume](bool fired) { resume(std::exception_ptr(), fired); });
      // Taken after the start, so a raise just before it is never missed.
      if (signal.take()) shared->timer->cancel();
    };
    (void)co_await base::async_park<std::exception_ptr, bool>(boost::asio::use_awaitable,
                                                              std::move(initiate));
    {
      std::lock_guard lock(shared_->mutex);
      shared_->waiting = false;
    }
    // A raise that ended this wait, or came as it ran out, is used up by the check that follows.
    (void)signal_.take();
  }

 private:
  struct Shared {
    explicit Shared(std::unique_ptr<base::Timer> t) : timer(std::move(t)) {}
    void cut_short(bool stop) {
      std::lock_guard lock(mutex);
      if (stop) stopped = true;
      if (waiting) timer->cancel();
    }
    std::mutex mutex;
    const std::unique_ptr<base::Timer> timer;
    bool waiting = false;
    bool stopped = false;
  };

  runtime::WakeSignal& signal_;
  const std::shared_ptr<Shared> shared_;
};

bool linked(core::AppState& state) {
  return !twitch_client_id().empty() && core::get_setting(state, k_twitch_refresh).has_value();
}

}  // namespace

boost::asio::awaitable<void> twitch_service(core::App& app, base::Timers& timers) {
  auto state = app.state();
  if (!state) co_return;
  Rest rest(obs::obs_tables(*state).twitch_wake, timers);
  rest.start(app.runtime());
  while (!app.runtime().stopping()) {
    co_await rest.wait(k_check_period);
    if (app.runtime().stopping()) co_return;
    if (!linked(*state)) continue;
    const base::Status checked = co_await check_twitch_clips(app);
    update_twitch_state(*state, [&checked](TwitchState& s) {
      if (checked) {
        s.error.reset();
      } else {
        s.error = base::error_text(checked.error());
      }
    });
    emit_twitch_changed(state->events());
  }
}

}  // namespace montaro::twitch
