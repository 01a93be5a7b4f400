// The signal's listener and the stop hook run on whatever thread wakes or stops; they only cut the
// pending wait short, under the lock that also guards its start.

#include "app/runtime/signal_rest.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <mutex>

#include "app/runtime/runtime.hpp"
#include "app/runtime/wake_signal.hpp"
#include "base/resume_on.hpp"

namespace montaro::runtime {

struct SignalRest::Shared {
  explicit Shared(std::unique_ptr<base::Timer> t) : timer(std::move(t)) {}

  void cut_short(bool stop) {
    base::Resume<std::exception_ptr> parked;
    {
      std::lock_guard lock(mutex);
      if (stop) stopped = true;
      if (!waiting) return;
      parked = std::exchange(untimed, {});
      if (!parked) timer->cancel();
    }
    if (parked) parked(std::exception_ptr());
  }

  std::mutex mutex;
  const std::unique_ptr<base::Timer> timer;
  bool waiting = false;
  bool stopped = false;
  base::Resume<std::exception_ptr> untimed;  // the resume of a wait without a period
};

SignalRest::SignalRest(WakeSignal& signal, base::Timers& timers, Runtime& runtime)
    : signal_(signal), shared_(std::make_shared<Shared>(timers.make())) {
  std::weak_ptr<Shared> weak = shared_;
  signal_.listen([weak] {
    if (auto shared = weak.lock()) shared->cut_short(false);
  });
  runtime.on_stop([weak] {
    if (auto shared = weak.lock()) shared->cut_short(true);
  });
}

SignalRest::~SignalRest() { signal_.listen({}); }

boost::asio::awaitable<void> SignalRest::wait(std::optional<std::chrono::milliseconds> period) {
  auto initiate = [shared = shared_, &signal = signal_,
                   period](base::Resume<std::exception_ptr> resume) {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped) {
      resume(std::exception_ptr());
      return;
    }
    shared->waiting = true;
    if (period) {
      shared->timer->start(*period, [resume](bool) { resume(std::exception_ptr()); });
      // Taken after the start, so a raise just before it is never missed.
      if (signal.take()) shared->timer->cancel();
    } else if (signal.take()) {
      resume(std::exception_ptr());
    } else {
      shared->untimed = std::move(resume);
    }
  };
  co_await base::async_park<std::exception_ptr>(boost::asio::use_awaitable, std::move(initiate));
  {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting = false;
    shared_->untimed = {};
  }
  (void)signal_.take();
}

}  // namespace montaro::runtime
