/*
 * Looks for a teammate's transcript at intervals while a job runs. Starting the watch gives one
 * shared object to a detached coroutine and to the caller: the coroutine waits, looks and records
 * a hit in found_elsewhere, and the caller ends it through the stop flag and the timer. Both must
 * run on one strand, since the flag is a plain bool.
 */
#include "app/transcripts/queue_watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "base/timer_wait.hpp"

namespace montaro::transcripts {

class TranscriptWatch {
 public:
  explicit TranscriptWatch(std::unique_ptr<base::Timer> timer) : timer_(std::move(timer)) {}
  base::Timer& timer() { return *timer_; }
  bool stopped() const { return stopped_; }
  void stop() {
    // Set before the cancel: a coroutine that is past its wait has no wait to cancel and learns of
    // the stop from this flag alone.
    stopped_ = true;
    timer_->cancel();
  }

 private:
  std::unique_ptr<base::Timer> timer_;
  bool stopped_ = false;  // read and written on the job's strand only
};

namespace {

boost::asio::awaitable<void> transcript_timer_task(core::App& app, std::string key,
                                                   TranscriptShare share,
                                                   std::shared_ptr<TranscriptWatch> watch) {
  while (!watch->stopped()) {
    auto waiting = base::wait(watch->timer(), k_transcript_watch_every);
    if (!co_await std::move(waiting)) co_return;
    if (watch->stopped()) co_return;
    auto looking = queue_look(app, key, share);
    SharedLook look = co_await std::move(looking);
    // The stop may have come while the look was suspended, so the flag is read again before the
    // answer is used.
    if (watch->stopped()) co_return;
    if (look.kind == SharedLook::Kind::gone) co_return;
    if (look.kind == SharedLook::Kind::found) {
      if (auto state = app.state()) transcript_tables(*state).found_elsewhere.add(key);
      co_return;
    }
  }
}

}  // namespace

std::shared_ptr<TranscriptWatch> start_transcript_watch(core::App& app, std::string key,
                                                        TranscriptShare share,
                                                        const boost::asio::any_io_executor& on) {
  auto watch = std::make_shared<TranscriptWatch>(queue_timers(app).make());
  auto task = transcript_timer_task(app, std::move(key), std::move(share), watch);
  boost::asio::co_spawn(on, std::move(task), boost::asio::detached);
  return watch;
}

void stop_transcript_watch(TranscriptWatch& watch) { watch.stop(); }

}  // namespace montaro::transcripts
