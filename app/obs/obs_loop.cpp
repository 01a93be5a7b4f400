// The link loop: one coroutine on a strand of its own. Every source it waits on (the settings
// signal, the connect limit and retry deadline, OBS's events, the key presses, the status timer)
// tells one inbox, which wakes the coroutine on its strand; the coroutine then looks at the
// sources, from a random one each time so that none is starved.

#include "app/obs/obs_loop.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <random>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/key_press_channel.hpp"
#include "app/obs/obs_reports.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::obs {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto k_connect_limit = 10s;
constexpr auto k_retry_wait = 10s;
constexpr auto k_status_period = 15s;
// After a link Montaro itself dropped (OBS flooding it, or a message over the limit), the next
// attempt waits, longer each time, so such an OBS can't keep the link busy reconnecting; a link
// that held a minute forgives the ones before it.
constexpr std::chrono::milliseconds k_first_backoff = 1s;
constexpr std::chrono::milliseconds k_longest_backoff = 30s;
constexpr auto k_link_that_held = 1min;
constexpr std::string_view k_no_answer =
    "OBS didn't answer. Is the port in Settings › Recording the one in OBS › Tools › WebSocket "
    "Server Settings?";

using Strand = asio::strand<asio::io_context::executor_type>;
using Connected = std::optional<base::Result<ObsConnection>>;

class ObsLoop : public std::enable_shared_from_this<ObsLoop> {
 public:
  ObsLoop(core::App& app, ObsLoopDeps deps, Strand strand)
      : app_(app),
        deps_(std::move(deps)),
        strand_(strand),
        waker_(strand),
        presses_(std::make_shared<KeyPressChannel>()),
        random_(std::random_device{}()) {}

  static asio::awaitable<void> run(std::shared_ptr<ObsLoop> self) { co_await self->body(); }
  KeyPressSender presses() const { return key_press_sender(presses_); }

 private:
  // From any thread: wake the coroutine on its strand.
  std::function<void()> notifier() {
    std::weak_ptr<ObsLoop> weak = weak_from_this();
    return [weak] {
      auto self = weak.lock();
      if (!self) return;
      asio::post(self->strand_, [self] { self->poke(); });
    };
  }
  void poke() {
    news_ = true;
    waker_.cancel();
  }
  asio::awaitable<void> wait_news() {
    if (!news_) {
      waker_.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await waker_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    news_ = false;
  }

  // A timer whose firing marks `flag`; a later start or a reset of `generation` forgets it.
  void start_timer(base::Timer& timer, std::chrono::milliseconds delay, bool ObsLoop::*flag,
                   std::uint64_t generation) {
    std::weak_ptr<ObsLoop> weak = weak_from_this();
    timer.start(delay, [weak, flag, generation](bool fired) {
      auto self = weak.lock();
      if (!fired || !self) return;
      asio::post(self->strand_, [self, flag, generation] {
        if (generation != self->generation_) return;
        (*self).*flag = true;
        self->poke();
      });
    });
  }

  asio::awaitable<void> body() {
    // The channel exists before anything else; the key service gets its sending end.
    presses_->on_ready(notifier());
    if (deps_.start_hotkeys) deps_.start_hotkeys(key_press_sender(presses_));
    state_ = app_.state();
    tables_ = &obs_tables(*state_);
    tables_->obs_settings_changed.listen(notifier());
    // A save before the start is in the settings the first cycle reads.
    (void)tables_->obs_settings_changed.take();
    deadline_timer_ = deps_.timers->make();
    status_timer_ = deps_.timers->make();
    for (;;) co_await cycle();
  }

  asio::awaitable<void> cycle() {
    const ObsSettings settings = obs_settings(*state_);
    if (!settings.enabled) {
      update_obs_state(*state_, [](ObsState& s) {
        s.connection.reset();
        s.connected = false;
        s.error.reset();
      });
      emit_obs_changed(state_->events());
      while (!tables_->obs_settings_changed.take()) co_await wait_news();
      co_return;
    }
    auto connected =
        co_await connect("ws://127.0.0.1:" + std::to_string(settings.port), settings.password);
    if (!connected) {
      update_obs_state(*state_, [&](ObsState& s) {
        s.connected = false;
        s.error = connected.error().message();
      });
      emit_obs_changed(state_->events());
      co_await wait_to_retry();
      co_return;
    }
    const LinkEnd end = co_await serve(std::move(*connected));
    if (end.lasted >= k_link_that_held) backoff_ = std::chrono::milliseconds(0);
    if (!end.dropped_by_us) co_return;
    backoff_ = backoff_.count() == 0 ? k_first_backoff : std::min(backoff_ * 2, k_longest_backoff);
    co_await wait_to_retry(backoff_);
  }

  asio::awaitable<base::Result<ObsConnection>> connect(std::string url, std::string password) {
    auto slot = std::make_shared<Connected>();
    ++generation_;
    limit_reached_ = false;
    start_timer(*deadline_timer_, k_connect_limit, &ObsLoop::limit_reached_, generation_);
    asio::co_spawn(strand_, attempt(shared_from_this(), slot, std::move(url), std::move(password)),
                   asio::detached);
    while (!slot->has_value() && !limit_reached_) co_await wait_news();
    deadline_timer_->cancel();
    ++generation_;
    if (!slot->has_value()) co_return base::fail(std::string(k_no_answer));
    co_return std::move(**slot);
  }

  // Runs one attempt; a result that comes after the limit is dropped with the slot.
  static asio::awaitable<void> attempt(std::shared_ptr<ObsLoop> self,
                                       std::shared_ptr<Connected> slot, std::string url,
                                       std::string password) {
    auto result = co_await self->deps_.connect(std::move(url), std::move(password));
    *slot = std::move(result);
    self->poke();
  }

  asio::awaitable<void> on_key(std::uint32_t position) { co_await on_hotkey(app_, position); }

  std::size_t random_start(std::size_t sources) {
    return std::uniform_int_distribution<std::size_t>(0, sources - 1)(random_);
  }

  asio::awaitable<void> wait_to_retry(std::chrono::milliseconds wait = k_retry_wait) {
    ++generation_;
    deadline_passed_ = false;
    start_timer(*deadline_timer_, wait, &ObsLoop::deadline_passed_, generation_);
    for (;;) {
      const std::size_t first = random_start(3);
      bool served = false;
      for (std::size_t i = 0; i < 3 && !served; ++i) {
        switch ((first + i) % 3) {
          case 0:
            if (deadline_passed_) co_return;
            break;
          case 1:
            if (tables_->obs_settings_changed.take()) {
              deadline_timer_->cancel();
              ++generation_;
              co_return;
            }
            break;
          default:
            if (auto position = presses_->try_take()) {
              co_await on_key(*position);
              served = true;
            }
        }
      }
      if (!served) co_await wait_news();
    }
  }

  // How a served link ended: whether Montaro dropped it (an end with a reason of its own) rather
  // than OBS closing it or a settings save, and how long it was up.
  struct LinkEnd {
    bool dropped_by_us = false;
    std::chrono::steady_clock::duration lasted{};
  };

  asio::awaitable<LinkEnd> serve(ObsConnection link) {
    const auto began = deps_.timers->now();
    const std::shared_ptr<ObsClient> client = link.client;
    const std::shared_ptr<ObsEventQueue> events = link.events;
    events->on_ready(notifier());

    auto version = co_await client->request("GetVersion", json::Value::make_object());
    const auto obs_version = version ? text_field(*version, "obsVersion") : std::nullopt;
    auto record = co_await client->request("GetRecordStatus", json::Value::make_object());
    const RecordStatusAtConnect found = read_record_status(record);
    const std::int64_t now = obs_now_ms(*state_);
    update_obs_state(*state_, [&](ObsState& s) {
      // Once the runtime stops, the state must not keep the connection: its socket belongs to
      // the runtime's context and has to go before that does (the stop hook takes it out under
      // this same lock).
      if (!app_.runtime().stopping()) s.connection = client;
      s.connected = true;
      s.version = obs_version;
      s.error.reset();
      reconcile_record_state(s, found, now);
    });
    emit_obs_changed(state_->events());
    co_await obs_output_status(app_, *client);

    ++generation_;
    const std::uint64_t connection_generation = generation_;
    bool settings_saved = false;
    ticks_due_ = 1;  // the first tick is due at once
    tick_fired_ = false;
    start_timer(*status_timer_, k_status_period, &ObsLoop::tick_fired_, connection_generation);

    for (;;) {
      if (tick_fired_) {
        tick_fired_ = false;
        ++ticks_due_;
        start_timer(*status_timer_, k_status_period, &ObsLoop::tick_fired_, connection_generation);
      }
      const std::size_t first = random_start(4);
      bool served = false;
      bool done = false;
      for (std::size_t i = 0; i < 4 && !served && !done; ++i) {
        switch ((first + i) % 4) {
          case 0:
            if (ticks_due_ > 0) {
              --ticks_due_;
              co_await obs_output_status(app_, *client);
              served = true;
            }
            break;
          case 1:
            if (auto event = events->try_pop()) {
              co_await handle_obs_event(app_, *client, *event);
              emit_obs_changed(state_->events());
              served = true;
            } else if (events->ended()) {
              done = true;
            }
            break;
          case 2:
            if (auto position = presses_->try_take()) {
              co_await on_key(*position);
              served = true;
            }
            break;
          default:
            if (tables_->obs_settings_changed.take()) done = settings_saved = true;
        }
      }
      if (done) break;
      if (!served) co_await wait_news();
    }

    events->on_ready({});
    status_timer_->cancel();
    ++generation_;
    ticks_due_ = 0;
    const auto reason = events->end_reason();
    update_obs_state(*state_, [&](ObsState& s) {
      s.connection.reset();
      s.connected = false;
      if (reason) s.error = reason;
    });
    emit_obs_changed(state_->events());
    co_return LinkEnd{reason.has_value() && !settings_saved, deps_.timers->now() - began};
  }

  core::App& app_;
  ObsLoopDeps deps_;
  Strand strand_;
  asio::steady_timer waker_;
  bool news_ = false;
  std::shared_ptr<KeyPressChannel> presses_;
  std::minstd_rand random_;
  std::shared_ptr<core::AppState> state_;
  ObsTables* tables_ = nullptr;

  std::unique_ptr<base::Timer> deadline_timer_;
  std::unique_ptr<base::Timer> status_timer_;
  std::uint64_t generation_ = 0;  // a timer's firing counts only in the wait that started it
  bool limit_reached_ = false;
  bool deadline_passed_ = false;
  bool tick_fired_ = false;
  std::uint64_t ticks_due_ = 0;
  std::chrono::milliseconds backoff_{0};  // the last wait after a dropped link; 0: none yet
};

}  // namespace

KeyPressSender start_obs_event_loop(core::App& app, ObsLoopDeps deps) {
  auto strand = asio::make_strand(runtime::io_context(app.runtime()));
  auto loop = std::make_shared<ObsLoop>(app, std::move(deps), strand);
  KeyPressSender presses = loop->presses();
  std::weak_ptr<core::AppState> weak_state = app.state();
  app.runtime().on_stop([weak_state] {
    auto state = weak_state.lock();
    if (!state) return;
    std::shared_ptr<ObsClient> connection;
    update_obs_state(*state, [&](ObsState& s) { connection = std::move(s.connection); });
  });
  asio::co_spawn(strand, ObsLoop::run(std::move(loop)), asio::detached);
  return presses;
}

}  // namespace montaro::obs
