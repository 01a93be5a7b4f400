// The dock's service: off, failed or serving, as the settings say; every change of them starts
// it over, a failed bind is tried again after half a minute, and a stop gives open requests two
// seconds before their connections are dropped.

#include "app/dock/dock_server.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/dock/dock_http.hpp"
#include "app/dock/dock_request.hpp"
#include "app/obs/dock_link.hpp"
#include "app/obs/dock_status.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/wake_signal.hpp"
#include "base/log.hpp"
#include "base/resume_on.hpp"
#include "base/timers.hpp"

namespace montaro::dock {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds k_bind_retry = 30s;
constexpr std::chrono::milliseconds k_stop_grace = 2s;

// The one wait of the loop at a time, ended by whichever of its causes comes first: a settings
// change, its timer, the listener's end or the program's stop. The causes run on any thread; they
// only end the wait at hand, under the lock that also guards its start.
class Waits {
 public:
  explicit Waits(base::Timers& timers) : timer_(timers.make()) {}

  void end_wait() {
    base::Resume<> resume;
    {
      std::lock_guard lock(mutex_);
      resume = std::exchange(resume_, nullptr);
    }
    if (resume) resume();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    end_wait();
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Until `done` holds when looked at (at the start and after each cause), or the time is over.
  template <class Done>
  boost::asio::awaitable<void> wait(std::optional<std::chrono::milliseconds> time, Done done) {
    std::shared_ptr<Waits> self = self_.lock();
    // Shared, since a timer that fires as the wait ends may still be setting it.
    auto timed_out = std::make_shared<bool>(false);
    if (time) {
      timer_->start(*time, [self, timed_out](bool fired) {
        if (!fired) return;
        {
          std::lock_guard lock(self->mutex_);
          *timed_out = true;
        }
        self->end_wait();
      });
    }
    while (true) {
      auto initiate = [this, &done, timed_out](base::Resume<> resume) {
        {
          std::lock_guard lock(mutex_);
          if (!stopped_ && !*timed_out && !done()) {
            resume_ = std::move(resume);
            return;
          }
        }
        resume();
      };
      co_await base::async_park<>(boost::asio::use_awaitable, std::move(initiate));
      std::lock_guard lock(mutex_);
      if (stopped_ || *timed_out || done()) break;
    }
    timer_->cancel();
  }

  std::weak_ptr<Waits> self_;

 private:
  std::mutex mutex_;
  const std::unique_ptr<base::Timer> timer_;
  base::Resume<> resume_;
  bool stopped_ = false;
};

bool dock_switched_on(core::AppState& state) {
  return core::get_setting(state, "obs_enabled") == std::optional<std::string>("1");
}

void show(core::AppState& state, obs::DockStatus status) {
  obs::set_dock_status(state, std::move(status));
  obs::emit_obs_changed(state.events());
}

}  // namespace

boost::asio::awaitable<void> run_dock_server(core::App& app, base::Timers& timers) {
  auto state = app.state();
  if (!state) co_return;
  runtime::WakeSignal& changed = obs::obs_tables(*state).dock_settings_changed;
  auto waits = std::make_shared<Waits>(timers);
  waits->self_ = waits;
  std::weak_ptr<Waits> weak = waits;
  // A raise is kept by the signal; the listener only cuts the wait at hand short.
  changed.listen([weak] {
    if (auto held = weak.lock()) held->end_wait();
  });
  app.runtime().on_stop([weak] {
    if (auto held = weak.lock()) held->stop();
  });
  auto raised = [&changed] { return changed.take(); };

  while (!waits->stopped()) {
    if (!dock_switched_on(*state)) {
      show(*state, {});
      co_await waits->wait(std::nullopt, raised);
      continue;
    }
    const std::uint16_t port = obs::dock_info(*state).port;  // also makes the token
    auto listener = bind_dock_listener(app.runtime(), timers, port, [&app](DockRequest request) {
      return dock_request(app, std::move(request));
    });
    if (!listener) {
      const std::string port_text = std::to_string(port);
      base::log_warn("dock", "The dock can't listen on port " + port_text + ": " +
                                 base::error_text(listener.error()));
      show(*state, {.running = false,
                    .error = "Port " + port_text +
                             " is used by another program, so the dock and macro-pad links are "
                             "off. Choose another port."});
      co_await waits->wait(k_bind_retry, raised);
      continue;
    }
    std::shared_ptr<DockListener> serving = *listener;
    show(*state, {.running = true, .error = std::nullopt});
    serving->start([weak] {
      if (auto held = weak.lock()) held->end_wait();
    });
    bool restart = false;
    co_await waits->wait(std::nullopt, [&] {
      if (!restart) restart = changed.take();
      return restart || serving->ended();
    });
    if (!serving->ended()) {
      serving->stop();
      co_await waits->wait(k_stop_grace, [&] { return serving->ended(); });
      serving->drop();
    }
    obs::set_dock_status(*state, {});
  }
  changed.listen({});
}

}  // namespace montaro::dock
