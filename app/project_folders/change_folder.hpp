#pragma once
// Giving a workspace project another folder on this PC: the checks, then, under
// `project_folder_lock`, moving its files with a folder link left at the old place, the shares,
// downloads and links that referred to the old place following, and the project's download
// places moved into the new folder. Errors are the user's sentences.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/helpers.hpp"
#include "app/places/folder_move.hpp"
#include "app/project_folders/relink_hook.hpp"
#include "app/server/records.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::project_folders {

// What a move carried: the reply is core::move_summary_json's
// {"folders","files","bytes","resolve":{"projects","stuck"}}.
using MoveSummary = core::MoveSummary;

struct FolderMoveServices {
  // Empty: see relink_moved_folder.
  RelinkLibraryProjects relink_library_projects;
  // Writes an activity entry. Empty: core::log_activity.
  std::function<void(core::AppState&, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project)>
      log_activity;
  places::MoveHooks move;  // fault points of the folder moves, for tests
};

// The link left at an old place by a move is recorded (target and time) and marked temporary, to
// be removed once nothing publishes through it. The caller holds the database lock.
base::Status mark_link_temporary(sqlite::Db& db, std::string_view link, std::string_view target,
                                 const base::Clock& clock = base::system_clock());

// The checks, then the move under `project_folder_lock` with the checks made again once it is
// held. A project of none is the workspace's asset library.
boost::asio::awaitable<base::Result<MoveSummary>> change_project_folder(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project, std::string path, const FolderMoveServices& services = {});

// A move whose checks passed: the project's folder now (none without one), the new folder's
// text as the checks normalised it, and the workspace's documents.
struct FolderMoveRequest {
  std::int64_t workspace = 0;
  std::optional<std::string> project;
  std::optional<std::string> current;
  std::string target;
  std::vector<server::Doc> docs;
};

// The move's steps after its checks; the caller holds `project_folder_lock`. Every share taken
// out of the share table for the move is watched again on every way out, also when the task ends
// early. The records of a file move change in one transaction, only once the old place is a link
// to the new one.
boost::asio::awaitable<base::Result<MoveSummary>> move_project_folder(
    core::App& app, core::AppState& state, FolderMoveRequest request,
    const FolderMoveServices& services = {});

}  // namespace montaro::project_folders
