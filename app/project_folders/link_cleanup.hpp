#pragma once
// Removing the folder links a project folder's move left at the old places, once nothing of this
// PC still publishes through them. Runs in the project-folder service's cycle, under
// `project_folder_lock`; reports nothing.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string>

namespace montaro::core {
class App;
}

namespace montaro::project_folders {

// True when a watched share at `path` or inside it (places::same_path) is not settled: not yet
// published, changed since, asked to publish again, publishing, or without a latest publish.
// Takes the share table's turn only while it looks.
boost::asio::awaitable<bool> share_unsettled_at(core::App& app, std::string path);

// For every temporary link whose place and target no unsettled share uses (a share moved through
// it keeps it until it has published from the target): when it is still a link to the
// recorded target it is unlinked (never what it leads to) and the recorded links into it follow
// to the target; its row goes unless the removal failed. Failures are left for a later cycle.
boost::asio::awaitable<void> clean_temporary_links(core::App& app);

}  // namespace montaro::project_folders
