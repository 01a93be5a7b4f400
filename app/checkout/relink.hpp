#pragma once
// Folder tables for putting a workspace's project on this PC, and repairing the library's
// projects after a folder moved on this PC: every library project whose media or working folders
// lie in the old folder gets an edited copy put in its place, the old copy set aside.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/resolve/remap_table.hpp"
#include "app/resolve_files/share_places.hpp"
#include "app/shares/folder_match.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

struct WorkspaceRemap {
  std::vector<resolve_files::SharePlace> places;
  // Folders of the workspace's shared folders as other PCs wrote them → their places here.
  resolve::RemapTable share_table;
  // This PC's project folders of the workspace → the form a project that leaves this PC writes.
  resolve::RemapTable folder_table;
};

// The share places (a service request, on the blocking pool), then the project folders' pairs.
// A failed request comes back as it failed.
boost::asio::awaitable<base::Result<WorkspaceRemap>> workspace_remap_table(core::App& app,
                                                                           core::AppState& state,
                                                                           std::string project,
                                                                           std::int64_t workspace);

struct RelinkReport {
  std::vector<std::string> failures;  // "<folder name> (<error with its causes>)"
  std::uint64_t relinked = 0;
};

// Without a Resolve library on this PC: an empty report. Otherwise, under `library_lock`, with
// the file and database work on the blocking pool. Never fails as a whole.
boost::asio::awaitable<RelinkReport> relink_library_projects(core::App& app, core::AppState& state,
                                                             std::string old_folder,
                                                             std::string new_folder);

// The work itself, blocking, for a caller that holds `library_lock`.
RelinkReport relink_library_folders(core::AppState& state, const std::filesystem::path& root,
                                    const std::string& old_folder, const std::string& new_folder);

// The report as a move answers it.
shares::RelinkSummary relink_summary(RelinkReport report);
// relink_library_projects in the form of the moves' hook.
boost::asio::awaitable<shares::RelinkSummary> relink_moved_library_projects(core::App& app,
                                                                            core::AppState& state,
                                                                            std::string old_folder,
                                                                            std::string new_folder);

}  // namespace montaro::checkout
