#pragma once
// Which files of a folder belong to what this PC shares: a download keeps and a clean-up spares
// only those.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <set>
#include <string>
#include <vector>

#include "app/core/share_table.hpp"

namespace montaro::core {
class App;
}

namespace montaro::shares {

// The given paths (relative to `folder`, "/" or "\" separated), unchanged, whose file lies in a
// share's folder and is in its published file set; a share not yet published claims every file
// under its folder. Compared by path key, as one job of the share table.
boost::asio::awaitable<std::set<std::string>> shared_paths_among(core::App& app, std::string folder,
                                                                 std::vector<std::string> paths);

// The comparison itself, on the entries as they are.
std::set<std::string> shared_paths_in(const core::ShareTable::Map& entries, const std::string& folder,
                                      const std::vector<std::string>& paths);

}  // namespace montaro::shares
