#pragma once
// Montaro's own Resolve project library on this PC: the folder it asks the user to make a local
// library in, where Resolve's projects folder lies inside it, and whether Resolve has set it up.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::resolve {

// The settings key that may name the root instead of the default; Montaro never writes it.
inline constexpr std::string_view k_library_setting = "resolve_library";

// MONTARO_RESOLVE_LIBRARY when set, else the setting when it is not blank (used untrimmed), else
// "Montaro/Resolve library" in the user's home folder (the temporary folder without one). The
// folder is made, with its parents; a failure to make it still answers the path.
std::filesystem::path resolve_library_root(core::AppState& state);

// The root, or the one folder in it, that holds "Resolve Projects"; then "Resolve Projects/Users/
// guest/Projects" below it. Makes nothing.
std::filesystem::path library_projects_folder(const std::filesystem::path& root);

// Resolve has made its library once the projects folder's parent ("…/Users/guest") exists.
bool library_ready(const std::filesystem::path& root);

// The root when the library is ready, else the text that asks the user to set it up.
base::Result<std::filesystem::path> require_resolve_library(core::AppState& state);

// Whether another program holds the folder's "Project.db" open (this one's own reads never count);
// also true whenever that can't be found out. A folder without the file holds nothing.
bool project_db_in_use(const std::filesystem::path& project_folder);

}  // namespace montaro::resolve
