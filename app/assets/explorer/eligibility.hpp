#pragma once
// Which folders may carry the folder look: never a system folder, nothing that holds one, nothing
// that holds the downloads root.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace montaro::assets::explorer {

struct SystemFolder {
  std::string key;
  // The root and $HOME hold every user folder: only they themselves and what holds them are
  // refused, not what lies below them.
  bool below_allowed = false;
};

// Reads one environment variable; none when unset.
using EnvRead = std::function<std::optional<std::string>(const char* name)>;

// "/", "/usr", "/etc", "/var", "/opt", "/boot", $HOME itself and the XDG config, data and cache
// homes (their defaults below $HOME when unset or not absolute).
std::vector<SystemFolder> system_folders(const EnvRead& env);

// True when `folder` may carry the look: an absolute path below the root, not at or above the
// downloads root, not at or above any system folder, and not inside one unless that one allows it.
bool path_is_under(const std::optional<std::string>& downloads_root_key,
                   const std::vector<SystemFolder>& system, const std::filesystem::path& folder);

}  // namespace montaro::assets::explorer
