/*
 * Climbs from the program's path to the folder that `current` in its parent names, and takes that
 * parent as the install root.
 */
#include "app/updater/install_place.hpp"

#include <system_error>

#include "platform/updater/install_root.hpp"

namespace montaro::updater {

namespace fs = std::filesystem;

const std::string_view k_not_installed =
    "This copy of Montaro wasn't installed by its installer, so it can't update itself.";

std::optional<InstallPlace> install_place_of(const fs::path& program) {
  if (!program.is_absolute()) return std::nullopt;
  // For /r/0.4.8/bin/app the first round tries `bin` under /r/0.4.8 and the second tries `0.4.8`
  // under /r, which matches when `current` names it. The filesystem root has no relative path and
  // ends the climb.
  for (fs::path folder = program.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    const fs::path root = folder.parent_path();
    auto named = platform::updater::current_folder(root);
    if (!named || !*named || **named != folder.filename().string()) continue;
    // The link must lead to this very folder, not to a namesake elsewhere.
    std::error_code error;
    if (!fs::equivalent(root / platform::updater::k_current_link, folder, error) || error) continue;
    return InstallPlace{root, folder.filename().string(), program.lexically_relative(folder)};
  }
  return std::nullopt;
}

std::optional<InstallPlace> running_install_place() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return install_place_of(program);
}

}  // namespace montaro::updater
