#pragma once
// How a Resolve project that leaves this PC names the places of the workspace's material: for
// each shared folder of another PC held here, each of this PC's project folders, and each file
// added to the project's own folder, its path here and the path that travels. Every PC maps the
// travelling form to its own folders, so a project made here finds its media there.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve_files/portable_paths.hpp"
#include "app/resolve_files/share_places.hpp"

namespace montaro::core {
class App;
}

namespace montaro::resolve_files {

// Other PCs' shared folders held here, in the places' order; then this PC's project folders of
// the workspace (all of them without a project, the other projects' with one); then, with a
// project, its folder and each file added to it. Never fails: what can't be read gives no pair.
boost::asio::awaitable<std::vector<PlacePair>> project_folder_places(
    core::App& app, const std::vector<SharePlace>& places, std::int64_t workspace,
    std::optional<std::string> project);

}  // namespace montaro::resolve_files
