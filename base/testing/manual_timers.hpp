#pragma once
// For tests: timers in virtual time. Nothing fires until the test moves time on with `advance`,
// so a test can see what waits, for how long, and run a 30-second wait at once. `now` moves with
// `advance` only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/timers.hpp"

namespace montaro::base::testing {

class ManualTimers final : public Timers {
 public:
  ManualTimers() = default;
  // Waits never fired are dropped, and with them whatever their callbacks hold.
  ~ManualTimers() override {
    std::vector<Wait> dropped;
    {
      std::lock_guard lock(state_->mutex);
      dropped.swap(state_->waits);
    }
  }
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;

  std::unique_ptr<Timer> make() override { return std::make_unique<ManualTimer>(state_); }

  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(state_->mutex);
    return std::chrono::steady_clock::time_point(std::chrono::hours(1000)) + state_->now;
  }

  // Moves virtual time on and fires, in due order on the calling thread, every wait it reaches.
  void advance(std::chrono::milliseconds by) {
    std::vector<Wait> due;
    {
      std::lock_guard lock(state_->mutex);
      state_->now += by;
      auto reached = [&](const Wait& w) { return w.due <= state_->now; };
      std::copy_if(state_->waits.begin(), state_->waits.end(), std::back_inserter(due), reached);
      std::erase_if(state_->waits, reached);
    }
    std::stable_sort(due.begin(), due.end(), [](const Wait& a, const Wait& b) { return a.due < b.due; });
    for (Wait& w : due) w.done(true);
  }

  // The delays of the waits pending now, as they were started.
  std::vector<std::chrono::milliseconds> pending() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::chrono::milliseconds> delays;
    for (const Wait& w : state_->waits) delays.push_back(w.delay);
    return delays;
  }

  // How many waits were started so far.
  int started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
  }

 private:
  struct Wait {
    std::uint64_t timer;
    std::chrono::milliseconds due;
    std::chrono::milliseconds delay;
    std::function<void(bool)> done;
  };
  struct State {
    mutable std::mutex mutex;
    std::chrono::milliseconds now{0};
    std::vector<Wait> waits;
    std::uint64_t next_timer = 1;
    int started = 0;
  };

  class ManualTimer final : public Timer {
   public:
    explicit ManualTimer(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      id_ = state_->next_timer++;
    }
    ~ManualTimer() override {
      std::lock_guard lock(state_->mutex);
      std::erase_if(state_->waits, [&](const Wait& w) { return w.timer == id_; });
    }
    void start(std::chrono::milliseconds delay, std::function<void(bool)> done) override {
      std::vector<Wait> replaced = take_mine();
      {
        std::lock_guard lock(state_->mutex);
        state_->waits.push_back({id_, state_->now + delay, delay, std::move(done)});
        ++state_->started;
      }
      for (Wait& w : replaced) w.done(false);
    }
    void cancel() override {
      for (Wait& w : take_mine()) w.done(false);
    }

   private:
    std::vector<Wait> take_mine() {
      std::lock_guard lock(state_->mutex);
      std::vector<Wait> mine;
      for (Wait& w : state_->waits) {
        if (w.timer == id_) mine.push_back(std::move(w));
      }
      std::erase_if(state_->waits, [&](const Wait& w) { return w.timer == id_; });
      return mine;
    }

    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace montaro::base::testing
