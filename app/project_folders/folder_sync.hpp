#pragma once
// The project-folder service: one background task that keeps the automatic shares of this PC's
// project folders in step with the workspaces and projects the user reaches and the user's right
// to upload in them. Each cycle makes the shares now wanted, holds back folders whose older files
// nobody chose to share, drops the shares no longer wanted and deletes this PC's announcements of
// shares that are gone; then the temporary folder links are cleaned up. A wake-up starts the next
// cycle early.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/timers.hpp"
#include "app/server/records.hpp"

namespace montaro::core {
class App;
}

namespace montaro::project_folders {

// One cycle; reports nothing. Signed out, or before the transfer engine runs, it does nothing.
boost::asio::awaitable<void> sync_project_folders(core::App& app);

// Work of a higher layer that follows every cycle, such as the folder look of the file manager.
using AfterCycle = std::function<boost::asio::awaitable<void>(core::App&)>;

// Starts the task; it runs until the runtime stops. Its waits run on `timers` (none: the
// application's); `after_cycle` (none: nothing) runs after each cycle, outside its lock.
void start_project_folders_task(core::App& app, runtime::Timers* timers = nullptr,
                                AfterCycle after_cycle = {});

// The ids of documents "<prefix><n>" whose n (a signed decimal, one leading sign allowed) is not
// among the share ids: this PC's announcements of shares it no longer has.
std::vector<std::string> stale_announcement_ids(const std::vector<server::Doc>& docs,
                                                std::string_view prefix,
                                                const std::set<std::int64_t>& share_ids);

// The projects of a workspace, in the order the cycle visits them: every "project:" document's
// id after its prefix, in document order, then the asset library ("") and the artifacts place.
std::vector<std::string> workspace_project_list(const std::vector<server::Doc>& docs);

}  // namespace montaro::project_folders
