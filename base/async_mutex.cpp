#include "base/async_mutex.hpp"

#include <future>

namespace montaro::base {

// The grant only wakes this thread, so it runs where the mutex is handed over; posting it
// anywhere would need an executor of its own (a plain handler's is the system one, whose threads
// the process would start for this alone).
AsyncMutex::Guard lock_blocking(AsyncMutex& mutex) {
  std::promise<void> granted;
  auto held = granted.get_future();
  mutex.take_or_wait([&granted] { granted.set_value(); });
  held.wait();
  return AsyncMutex::Guard(mutex);
}

}  // namespace montaro::base
