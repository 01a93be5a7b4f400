#pragma once
// One-shot timers for periodic work and bounded retries. Logic asks for them through `Timers`
// instead of making real ones, so tests run the waits in virtual time.

#include <chrono>
#include <functional>
#include <memory>

namespace montaro::core {

class Runtime;

class Timer {
 public:
  virtual ~Timer() = default;
  // Calls `done` exactly once, from any thread: true once `delay` has passed, false when
  // `cancel` or a later `start` came first. One caller at a time (its strand).
  virtual void start(std::chrono::milliseconds delay, std::function<void(bool fired)> done) = 0;
  // Ends a pending wait early (its `done` hears false); nothing when none is pending.
  virtual void cancel() = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  virtual std::unique_ptr<Timer> make() = 0;
};

// Real timers on the runtime's task context; `done` runs on a task worker.
std::unique_ptr<Timers> runtime_timers(Runtime& runtime);

}  // namespace montaro::core
