/*
 * Keeps one flag and one listener under a mutex. wake sets the flag before it calls a copy of the
 * listener, so a listener that takes finds the wake-up.
 */
#include "app/runtime/wake_signal.hpp"

#include <utility>

namespace montaro::runtime {

void WakeSignal::wake() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    stored_ = true;
    listener = listener_;
  }
  if (listener) listener();
}

bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(stored_, false);
}

void WakeSignal::listen(std::function<void()> listener) {
  // Outlives the lock, so whatever the old listener captured is destroyed outside it.
  std::function<void()> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(listener_, std::move(listener));
  }
}

}  // namespace montaro::runtime
