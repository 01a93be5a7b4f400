#pragma once
// The one form of the hook that brings Resolve's library projects over to a folder that moved on
// this PC. It is the check-out layer's work, above every layer that moves folders, so those take
// it as a hook that start-up installs. A coroutine: it waits for the library's lock and does its
// file work on the blocking pool, so it never blocks a task worker.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "app/shares/folder_match.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::shares {

// Makes relinked copies of the library projects whose media or working folders lie in
// `old_folder` and puts them in place; answers how many, and one text per project left as it
// was. Never fails.
using RelinkLibraryProjects = std::function<boost::asio::awaitable<RelinkSummary>(
    core::App& app, core::AppState& state, std::string old_folder, std::string new_folder)>;

}  // namespace montaro::shares
