#pragma once
// Giving each workspace project a library folder of its own. Two projects whose names make the
// same folder name (of one workspace, or of two workspaces whose names clean alike) would share
// one Resolve project; the one that claims it second gets "<name> (2)", "<name> (3)", …, and its
// `Local` record keeps the number.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

// The project's library folder for these names: the one its record already holds when no other
// project's record holds it too, else the first free number. Records the names and the number in
// the project's `Local` (in one transaction with the look at the others) and makes the
// workspace's folder beneath the projects folder, refusing a link there. Blocking; the caller
// holds `library_lock`.
base::Result<std::filesystem::path> claim_library_folder(
    core::AppState& state, const std::filesystem::path& root, std::int64_t workspace,
    std::string_view project, std::string_view ws_name, std::string_view name);

}  // namespace montaro::checkout
