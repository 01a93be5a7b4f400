#pragma once
// What every change of one project's library copy starts with: a project (not the library or the
// artifacts), Montaro's Resolve library set up on this PC, `library_lock` held, and the
// workspace as this user and PC see it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/checkout/versions/project_lock.hpp"
#include "base/async_mutex.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

struct LibraryWork {
  std::shared_ptr<core::AppState> state;
  std::filesystem::path root;    // the library, set up
  base::AsyncMutex::Guard held;  // library_lock, until the work ends
  WorkspaceView view;
};

// Fails with "Versions belong to a project.", the library's set-up sentence, or the workspace
// view's failure in the user's words (its code kept).
boost::asio::awaitable<base::Result<LibraryWork>> begin_library_work(core::App& app,
                                                                     std::int64_t workspace,
                                                                     std::string_view project);

// The user's words for a failed request, keeping its code: the check-out service retries what
// failed for want of a connection.
base::Error worded(core::AppState& state, base::Error error);

}  // namespace montaro::checkout
