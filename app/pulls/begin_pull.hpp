#pragma once
// The start of one due download: for a workspace's shared folder the current announcement gives
// the newest ticket and file list, chosen files not announced yet make it wait, a folder no longer
// shared fails it, files changed since they were chosen are noted, and older copies this PC
// received are set aside before anything arrives. Then the row is running, its stop flag is
// registered, and its fetch task is spawned.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/core/pulls.hpp"
#include "app/pulls/pull_hooks.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class App;
}

namespace montaro::pulls {

inline constexpr std::string_view k_folder_gone =
    "This folder is no longer shared, or you are no longer in the workspace.";
inline constexpr std::string_view k_server_unreachable =
    "Montaro can't reach its server. Check this PC's internet connection; Montaro keeps trying.";

using KnownVersions = std::map<std::string, std::set<std::string>>;

// What this PC is known to have held of the shared folder: the expected SHA-256 maps of its other
// finished downloads and the files recorded as received. Empty when either read fails. The caller
// holds the database lock.
KnownVersions known_versions(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                             std::int64_t id);

// Returns once the fetch task was spawned, or earlier when the download can't start; every outcome
// is in the row, followed by "pulls-changed".
boost::asio::awaitable<void> begin_pull(core::App& app, core::PullRow row, PullHooks hooks = {});

}  // namespace montaro::pulls
