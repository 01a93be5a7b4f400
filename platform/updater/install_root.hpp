#pragma once
// The installed copies: an install root holding one folder per version side by side and
// `current`, a link naming the one in use by its plain folder name (so the root may move).
// Blocking; failures carry UpdateError::file_system.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::platform::updater {

inline constexpr std::string_view k_current_link = "current";

struct Switched {
  std::optional<std::string> previous;  // what `current` named before; none on a first install
  std::string now;                      // the folder it names since
};

// What `current` names now, as written in the link; none when there is no link.
base::Result<std::optional<std::string>> current_folder(const std::filesystem::path& root);

// Points `current` at `version_folder`, a folder standing in `root` given by its plain name, in
// one step (a new link renamed over it), then syncs the root. Refuses when `current` stands there
// and is no link.
base::Result<Switched> switch_current(const std::filesystem::path& root,
                                      const std::string& version_folder);

// Undoes a switch that a later step could not follow: `current` names the previous folder again,
// or is removed when there was none, the root is synced, and the folder switched to is removed.
base::Status switch_back(const std::filesystem::path& root, const Switched& switched);

}  // namespace montaro::platform::updater
