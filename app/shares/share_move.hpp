#pragma once
// A shared folder changing its place on this PC: moved by the program into another folder
// (`move_shared_folder`), or found again after it was moved outside it (`locate_share`). Both
// end in `repoint_share`, which carries along the shares inside the folder and watches again.
// They are coroutines: their blocking steps (hashing, moving files, the database) run on the
// blocking pool, and they await watching. Callers await them at once (the hooks are held by
// reference). Errors are the user's texts.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/helpers.hpp"
#include "app/places/folder_move.hpp"
#include "app/shares/folder_match.hpp"
#include "app/shares/library_relink.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::shares {

struct ShareMoveHooks {
  // Brings Resolve's library projects that used the old folder over to the new one. Empty:
  // nothing to relink (0 projects, none stuck).
  RelinkLibraryProjects relink_library_projects;
  // Writes an activity entry. Empty: core::log_activity.
  std::function<void(core::AppState&, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project)>
      log_activity;
  places::MoveHooks move;  // fault points of the folder move, for tests
};

// Gives the share its new folder (old one kept among its former paths), moves every other share
// whose folder is the old folder or lies inside it along the same way, watches all of them again
// and has the share published from scratch. The share's entry is expected out of the table or
// about to be replaced. Rows updated before a failure stay updated.
boost::asio::awaitable<base::Status> repoint_share(core::App& app, std::int64_t share_id,
                                                   std::optional<std::int64_t> workspace,
                                                   std::optional<std::string> project,
                                                   std::string old_folder,
                                                   std::filesystem::path new_folder);

// Points the share at `path` once its recorded folder is gone and at least one of its files was
// found there with the same size and SHA-256; the folder links into the old place follow.
boost::asio::awaitable<base::Result<FolderMatch>> locate_share(core::App& app,
                                                               std::int64_t share_id,
                                                               std::string path,
                                                               const ShareMoveHooks& hooks = {});

// Moves the share's folder into `parent` with every file checked, leaves a link at the old place
// (recorded as temporary) and points the share there. Refused while Resolve runs.
boost::asio::awaitable<base::Result<core::MoveSummary>> move_shared_folder(
    core::App& app, std::int64_t share_id, std::string parent, const ShareMoveHooks& hooks = {});

}  // namespace montaro::shares
