#pragma once
// The download worker's per-download records, behind an asynchronous lock that may be held
// across waits. Included by the download worker only; it keeps Asio out of app_state.hpp.

#include <map>
#include <memory>

#include "app/core/app_state.hpp"
#include "base/async_mutex.hpp"

namespace montaro::core {

// A running download's record; its contents belong to the download worker, which defines it.
struct DownloadRun;

struct DownloadStates {
  base::AsyncMutex mutex;
  std::map<PullId, std::shared_ptr<DownloadRun>> runs;  // only while holding `mutex`
};

}  // namespace montaro::core
