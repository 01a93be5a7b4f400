#include "app/storage/storage_report.hpp"

#include <exception>

#include "app/core/app.hpp"
#include "app/places/downloads_root.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::storage {

boost::asio::awaitable<base::Result<std::vector<DriveUse>>> storage_report(core::App& app,
                                                                           core::AppState& state,
                                                                           DriveSystem drives) {
  // The database reads, the existence checks and the walk all block; none of them holds a task
  // worker.
  auto scan = [&state, &drives] {
    const std::vector<std::string> folders = measured_folders(storage_candidates(state));
    return storage_scan_task(folders, places::downloads_root_dir(state), drives);
  };
  std::string failed;
  try {
    co_return co_await runtime::spawn_blocking(app.runtime(), scan);
  } catch (const std::exception& e) {
    failed = e.what();
  }
  co_return base::fail(failed.empty() ? std::string("the storage scan failed") : failed);
}

}  // namespace montaro::storage
