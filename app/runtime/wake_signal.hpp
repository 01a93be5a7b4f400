#pragma once
// A wake-up with room for one, for the background services that wait between rounds: waking
// while nobody takes it stores it, and several wake-ups before it is taken count as one.

#include <functional>
#include <mutex>

namespace montaro::runtime {

class WakeSignal {
 public:
  // Stores the wake-up and tells the listener; callable from anywhere at any time.
  void wake();
  // True once per stored wake-up (it is used up).
  bool take();
  // Replaces the listener; empty stops telling. The listener runs on the waking thread, outside
  // the signal's lock, so it must only hand the news on (post it to its strand).
  void listen(std::function<void()> listener);

 private:
  std::mutex mutex_;
  bool stored_ = false;
  std::function<void()> listener_;
};

}  // namespace montaro::runtime
