#include "base/async_mutex.hpp"

#include <future>

namespace montaro::base {

AsyncMutex::Guard lock_blocking(AsyncMutex& mutex) {
  std::promise<void> granted;
  auto held = granted.get_future();
  mutex.async_lock([&granted] { granted.set_value(); });
  held.wait();
  return AsyncMutex::Guard(mutex);
}

}  // namespace montaro::base
