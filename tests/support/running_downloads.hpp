#pragma once
// For tests that look at or set the running downloads from their own thread: waits for the
// downloads service's answer, the way a window-thread command does.

#include <map>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/downloads.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::test {

// `fn(records)` run on the service's strand; what it returned.
template <class Fn>
auto with_downloads(core::App& app, Fn fn) {
  return runtime::wait_for_coroutine(app.runtime(), app.downloads().run(std::move(fn)));
}

// A copy of the downloads running now.
inline std::map<core::PullId, core::StopFlag> running(core::App& app) {
  return with_downloads(app, [](core::DownloadRecords& records) { return records.running; });
}

}  // namespace montaro::test
