#pragma once
// The folder look of this PC: which folders carry Montaro's icon in the file manager now, and the
// bookmark line that opens the downloads root. Runs after the switch changed and in every cycle
// of the project-folder service; reports nothing.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/assets/explorer/eligibility.hpp"

namespace montaro::core {
class App;
}

namespace montaro::assets::explorer {

inline constexpr std::string_view k_explorer_off = "explorer_off";
inline constexpr std::string_view k_explorer_marked = "explorer_marked";

// The folder icon as the package installs it.
inline constexpr std::string_view k_folder_icon = "montaro-folder.svg";

// This process's environment.
EnvRead process_env();

// The icon: in the installed share folder beside the program's, then beside the program, then in
// the source tree's resources of a development build; a plain file (not a link) only.
std::optional<std::filesystem::path> find_folder_icon();

// One run at a time (one lock for the process); the work on disk runs on the blocking pool.
// Paths of the home, config, data and cache folders and of the bookmarks come from `env`.
boost::asio::awaitable<void> explorer_look(core::App& app, EnvRead env = process_env());

}  // namespace montaro::assets::explorer
