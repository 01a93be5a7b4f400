#pragma once
// A blocking child run on the runtime's blocking pool, stopped (its child killed) when its time
// limit passes on the injected timers, when the coroutine awaiting it is dropped, or when the
// runtime stops.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/media/child_run.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/timers.hpp"

namespace montaro::media::detail {

// Stops the run when the frame that owns it goes, whether the run ended or was abandoned.
class StopOnDrop {
 public:
  explicit StopOnDrop(std::shared_ptr<RunStop> stop) : stop_(std::move(stop)) {}
  StopOnDrop(const StopOnDrop&) = delete;
  StopOnDrop& operator=(const StopOnDrop&) = delete;
  ~StopOnDrop() { stop_->stop(); }

 private:
  std::shared_ptr<RunStop> stop_;
};

struct TimeLimit {
  base::Timers& timers;
  std::chrono::milliseconds limit;
};

template <class T>
boost::asio::awaitable<T> run_stoppable(runtime::Runtime& runtime, std::optional<TimeLimit> limit,
                                        std::function<T(const RunStop&)> job) {
  auto stop = std::make_shared<RunStop>();
  const StopOnDrop dropped(stop);
  // Quitting drops every run: the blocking pool is joined only after its child is gone.
  runtime.on_stop([weak = std::weak_ptr<RunStop>(stop)] {
    if (auto held = weak.lock()) held->stop();
  });
  std::unique_ptr<base::Timer> timer;
  if (limit) {
    timer = limit->timers.make();
    timer->start(limit->limit, [stop](bool fired) {
      if (fired) stop->stop();
    });
  }
  auto work = [stop, job = std::move(job)] { return job(*stop); };
  std::exception_ptr fault;
  std::optional<T> result;
  try {
    result.emplace(co_await runtime::spawn_blocking(runtime, work));
  } catch (...) {
    fault = std::current_exception();
  }
  if (timer) timer->cancel();
  if (fault) std::rethrow_exception(fault);
  co_return std::move(*result);
}

}  // namespace montaro::media::detail
