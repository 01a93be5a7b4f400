#pragma once
// A mutex for coroutines on Asio: waiting for it suspends the coroutine instead of the thread, so
// it may be held across asynchronous waits. Waiters get it in the order they asked. Blocking
// work takes it with `lock_blocking`.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/resume_on.hpp"

namespace montaro::base {

class AsyncMutex {
 public:
  // Owns the mutex from a completed async_lock until the end of scope.
  class Guard {
   public:
    explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
    ~Guard() {
      if (mutex_ != nullptr) mutex_->unlock();
    }
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    AsyncMutex* mutex_;
  };

  // Completes (never inline) once this caller holds the mutex; wrap the hold in a Guard, e.g.
  // `co_await m.async_lock(asio::use_awaitable); AsyncMutex::Guard held(m);`.
  template <class Token>
  auto async_lock(Token&& token) {
    return async_park<>(std::forward<Token>(token), [this](Resume<> resume) { take_or_wait(std::move(resume)); });
  }

  // Hands the mutex to the next waiter, or frees it.
  void unlock() {
    Resume<> next;
    {
      std::lock_guard lock(state_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  friend Guard lock_blocking(AsyncMutex& mutex);

  // Calls `grant` once this caller holds the mutex: at once when it is free, else from the
  // unlock that hands it over.
  void take_or_wait(Resume<> grant) {
    std::unique_lock lock(state_);
    if (locked_) {
      waiters_.push_back(std::move(grant));
      return;
    }
    locked_ = true;
    lock.unlock();
    grant();
  }

  std::mutex state_;
  bool locked_ = false;
  std::deque<Resume<>> waiters_;
};

// Waits on the calling thread for the mutex, in turn with the coroutines. Only for threads that
// may block (the blocking pool, tests), never a task worker: its waiters may need that thread.
AsyncMutex::Guard lock_blocking(AsyncMutex& mutex);

}  // namespace montaro::base
