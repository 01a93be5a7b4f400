#pragma once
// The wait of a background service between rounds: until its period runs out (when it has one),
// its wake-up signal is raised (or was while nobody waited) or the runtime stops.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "base/timers.hpp"

namespace montaro::runtime {

class Runtime;
class WakeSignal;

class SignalRest {
 public:
  // Listens to `signal` (replacing its listener) and to the runtime's stop for as long as it lives.
  SignalRest(WakeSignal& signal, base::Timers& timers, Runtime& runtime);
  ~SignalRest();
  SignalRest(const SignalRest&) = delete;
  SignalRest& operator=(const SignalRest&) = delete;

  // No period: until the signal or the stop only. Once the runtime stops, every wait ends at once.
  // A raise that ended the wait, or came as it ran out, is used up.
  boost::asio::awaitable<void> wait(std::optional<std::chrono::milliseconds> period);

 private:
  struct Shared;
  WakeSignal& signal_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace montaro::runtime
