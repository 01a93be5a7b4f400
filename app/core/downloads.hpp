#pragma once
// The downloads' shared records: which downloads run now, with the flag that stops each, and
// whether every download is being stopped for the program to quit. They are kept on a strand of
// their own: every read and change runs there, one at a time and in the order asked, so no lock
// guards them and none is ever held across a wait. Coroutines reach them with
// `co_await downloads.run(fn)`; a caller that must block (a window-thread command, a test) waits
// for that once, at the edge, with `runtime::wait_for_coroutine`.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/core/app_state.hpp"
#include "base/spawn_blocking.hpp"

namespace montaro::core {

// Only ever touched on the service's strand.
struct DownloadRecords {
  // One entry per download running now.
  std::map<PullId, StopFlag> running;
  // Set by the stop of every download before the program quits or installs an update: from then
  // on no download starts, and one that was stopped goes back to the queue. Cleared only when an
  // update could not be installed after all.
  bool stopping = false;
};

class Downloads {
 public:
  using Executor = boost::asio::any_io_executor;

  // The strand is made over `executor` (the runtime's task executor in the program).
  explicit Downloads(Executor executor) : strand_(boost::asio::make_strand(std::move(executor))) {}
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Runs `fn(records)` on the strand and resumes the caller on its own executor with what `fn`
  // returned. `fn` must not throw and must not wait: it holds the strand while it runs. Pass it as
  // a named variable (see app/runtime/runtime_asio.hpp on GCC 12).
  template <class Fn>
  boost::asio::awaitable<std::invoke_result_t<Fn&, DownloadRecords&>> run(Fn fn) {
    auto on_records = [this, fn = std::move(fn)]() mutable { return fn(records_); };
    return base::spawn_blocking_on(strand_, std::move(on_records));
  }

 private:
  boost::asio::strand<Executor> strand_;
  DownloadRecords records_;  // only on `strand_`
};

}  // namespace montaro::core
