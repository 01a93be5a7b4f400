/*
 * Decides by text alone, without touching the disk, whether a path is absolute and normalised, and
 * what part of it lies below a folder.
 */
#include "app/obs/share_paths.hpp"

namespace montaro::obs {

bool is_clean_absolute_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    // An empty component means a doubled or trailing slash or the bare root, so "/" and "/a/" are
    // both refused.
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

std::optional<std::string_view> path_in_folder(std::string_view file, std::string_view folder) {
  if (folder.empty()) return std::nullopt;
  std::string_view bare = folder;  // the root "/" becomes ""
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  // Folder "/v/" trims to "/v": "/v/a.mkv" gives "a.mkv", while "/v/" and "/vb/a.mkv" give none.
  if (file.size() <= bare.size() + 1) return std::nullopt;
  if (file.substr(0, bare.size()) != bare || file[bare.size()] != '/') return std::nullopt;
  return file.substr(bare.size() + 1);
}

}  // namespace montaro::obs
