#pragma once
// Where the running copy stands in an install root: the root holds one folder per version and
// `current`, the link naming the folder in use. A copy run from anywhere else (a build tree, an
// unpacked archive) has no place and can't update itself. Blocking.

#include <filesystem>
#include <optional>
#include <string>

namespace montaro::updater {

extern const std::string_view k_not_installed;

struct InstallPlace {
  std::filesystem::path root;
  std::string running_folder;               // the plain name `current` gives it
  std::filesystem::path program_in_folder;  // the program's path inside its versioned folder
};

// `program` is the running program's real path (/proc/self/exe, links resolved). The versioned
// folder is the ancestor of it that `current` in its parent names. None when no ancestor is.
std::optional<InstallPlace> install_place_of(const std::filesystem::path& program);

// The running program's, from /proc/self/exe.
std::optional<InstallPlace> running_install_place();

}  // namespace montaro::updater
