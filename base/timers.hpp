#pragma once
// One-shot timers for deadlines, periodic work and bounded retries. Logic asks for them through
// `Timers` instead of making real ones, so tests run the waits in virtual time; `now` is the
// time those waits count in, for logic that measures how long something has been quiet.

#include <chrono>
#include <functional>
#include <memory>

namespace montaro::base {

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
  // The steady time the waits of these timers count in; any thread.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

}  // namespace montaro::base
