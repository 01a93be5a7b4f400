/*
 * Runs several FFmpeg processes side by side and resumes one waiting coroutine when the last has
 * ended. The coroutine posts each run to the blocking pool and parks; each run files its outcome
 * in the shared `Together`, and the one that brings the count to zero wakes the waiter.
 */
#include "app/media/sound_decode.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "app/media/detail/stoppable_run.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/resume_on.hpp"

namespace montaro::media {
namespace {

// What the runs share with their waiter; guarded by `mutex`, as the runs end on pool threads.
struct Together {
  std::mutex mutex;
  std::vector<std::optional<base::Result<std::string>>> outcomes;
  std::size_t running = 0;
  // The first by time, not by index: runs stopped because of it may fail too, and their texts must
  // not hide the cause.
  std::optional<std::size_t> first_failure;
  std::optional<base::Resume<>> waiter;
  std::shared_ptr<RunStop> stop = std::make_shared<RunStop>();
};

// An exception leaving here would skip `end_one`, and the count would never reach zero.
base::Result<std::string> guarded_run(const FfmpegRun& run, const RunStop& stop) {
  try {
    return run_ffmpeg_blocking(run, stop);
  } catch (const std::exception& fault) {
    return base::fail(std::string("FFmpeg stopped: ") + fault.what());
  }
}

void end_one(Together& together, std::size_t index, base::Result<std::string> outcome) {
  std::optional<base::Resume<>> wake;
  {
    const std::lock_guard lock(together.mutex);
    if (!outcome && !together.first_failure) {
      together.first_failure = index;
      together.stop->stop();
    }
    together.outcomes[index].emplace(std::move(outcome));
    if (--together.running == 0 && together.waiter)
      wake = std::exchange(together.waiter, std::nullopt);
  }
  // Called after the lock is released, so nothing the resumed code does can meet the held mutex.
  if (wake) (*wake)();
}

}  // namespace

boost::asio::awaitable<base::Result<std::vector<std::string>>> run_ffmpeg_together(
    runtime::Runtime& runtime, std::vector<FfmpegRun> runs) {
  auto together = std::make_shared<Together>();
  together->outcomes.resize(runs.size());
  together->running = runs.size();
  const detail::StopOnDrop dropped(together->stop);
  runtime.on_stop([weak = std::weak_ptr<RunStop>(together->stop)] {
    if (auto held = weak.lock()) held->stop();
  });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    boost::asio::post(runtime::blocking_pool(runtime), [together, i, run = std::move(runs[i])] {
      end_one(*together, i, guarded_run(run, *together->stop));
    });
  }
  auto park = [together](base::Resume<> resume) {
    {
      const std::lock_guard lock(together->mutex);
      // Checked under the lock the runs end with. If there are no runs, or all have ended already,
      // nobody is left to wake a parked waiter, so it resumes at once.
      if (together->running > 0) {
        together->waiter.emplace(std::move(resume));
        return;
      }
    }
    resume();
  };
  co_await base::async_park<>(boost::asio::use_awaitable, park);
  if (together->first_failure)
    co_return base::fail(std::move(together->outcomes[*together->first_failure]->error()));
  std::vector<std::string> outputs;
  outputs.reserve(together->outcomes.size());
  for (auto& outcome : together->outcomes) outputs.push_back(std::move(**outcome));
  co_return outputs;
}

}  // namespace montaro::media
