#pragma once
// Wakes the one coroutine parked on a strand when something it waits for changed. A notify that
// finds nobody parked is kept for the next wait, so a waiter checks its condition, then waits,
// and loops. Strand only: waiting and notifying run on the same strand (post a notify there from
// other threads).

#include "base/resume_on.hpp"

namespace montaro::engine::net::detail {

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  template <class Token>
  auto async_wait(Token&& token) {
    return base::async_park<>(std::forward<Token>(token), [this](base::Resume<> resume) {
      if (pending_) {
        pending_ = false;
        resume();
        return;
      }
      parked_ = std::move(resume);
    });
  }

  void notify() {
    if (!parked_) {
      pending_ = true;
      return;
    }
    auto resume = std::move(parked_);
    parked_ = nullptr;
    resume();
  }

 private:
  base::Resume<> parked_;
  bool pending_ = false;
};

}  // namespace montaro::engine::net::detail
