#pragma once
// The navigation-pane entry on this PC: Montaro's line in the GTK bookmarks file, which the file
// chooser and the file managers show in their side bar.

#include <filesystem>
#include <optional>
#include <string>

#include "app/assets/explorer/eligibility.hpp"
#include "base/error.hpp"

namespace montaro::assets::explorer {

// $XDG_CONFIG_HOME/gtk-3.0/bookmarks ($HOME/.config when unset or not absolute); none without
// a home.
std::optional<std::filesystem::path> bookmarks_file(const EnvRead& env);

// Puts our line for `target` into the file (none: takes it out) and touches nothing else: the
// file is replaced through a temporary file with its mode kept, a file that already is so is not
// written, and a link or anything but a plain file is left alone. Blocking.
base::Status keep_bookmark(const std::filesystem::path& file,
                           const std::optional<std::filesystem::path>& target);

}  // namespace montaro::assets::explorer
