/*
 * Folds both ways platform::link_target can come back without a target into one empty optional,
 * and otherwise converts the native path to text.
 */
#include "app/project_folders/folder_link_target.hpp"

#include "base/utf8.hpp"
#include "platform/folder_link.hpp"

namespace montaro::project_folders {

std::optional<std::string> folder_link_target(const std::filesystem::path& path) {
  auto target = platform::link_target(path);
  if (!target || !*target) return std::nullopt;
  return base::path_text((*target)->native());
}

}  // namespace montaro::project_folders
