#pragma once
// Bringing Resolve's library projects over to a folder that moved: the check-out layer's work,
// installed by whoever builds the move's services. Until it is, a move says so instead of
// pretending the projects followed.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "app/shares/library_relink.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::project_folders {

using RelinkLibraryProjects = shares::RelinkLibraryProjects;

// The one text a move answers among the stuck projects while no relinking is installed and this
// PC has a Resolve library whose projects may use the moved folder.
inline constexpr std::string_view k_relink_not_built =
    "This part of Montaro isn't built yet (relinking Resolve projects).";

// `relink` when installed; otherwise 0 projects, stuck naming k_relink_not_built when Montaro's
// Resolve library is set up on this PC (without one no library project can use the folder).
boost::asio::awaitable<shares::RelinkSummary> relink_moved_folder(
    const RelinkLibraryProjects& relink, core::App& app, core::AppState& state,
    std::string old_folder, std::string new_folder);

}  // namespace montaro::project_folders
