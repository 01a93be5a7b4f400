#include <memory>

#include "app/core/app.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/wake_signal.hpp"

namespace montaro::obs {

void start_flag_notes_task(core::App& app, base::Timers& timers) {
  auto rounds = [&app](runtime::RoundLoop& loop) -> boost::asio::awaitable<void> {
    for (;;) {
      co_await loop.pause(k_flag_notes_period);
      if (loop.ended()) co_return;
      (void)co_await flags_to_notes(app);
    }
  };
  // Nothing wakes it early: new flags, recordings and stream videos run it themselves.
  runtime::RoundLoop::start(std::make_shared<runtime::RoundLoop>(
                                app.runtime(), timers, std::make_shared<runtime::WakeSignal>()),
                            std::move(rounds));
}

}  // namespace montaro::obs
