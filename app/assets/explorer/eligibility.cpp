/*
 * Builds the list of protected folders from the environment and tests a folder against it. Both
 * sides are compared as folder_key strings, so spelling differences such as a trailing slash do
 * not matter.
 */
#include "app/assets/explorer/eligibility.hpp"

#include "app/assets/explorer/folder_keys.hpp"

namespace montaro::assets::explorer {
namespace {

// An XDG home as the XDG rules read it: a relative value counts as unset.
std::string xdg_home(const EnvRead& env, const char* name, const std::string& home,
                     const char* fallback) {
  const std::optional<std::string> value = env(name);
  if (value && value->starts_with('/')) return folder_key(*value);
  return folder_key(std::filesystem::path(home) / fallback);
}

}  // namespace

std::vector<SystemFolder> system_folders(const EnvRead& env) {
  std::vector<SystemFolder> out = {{"/", true},     {"/usr", false}, {"/etc", false},
                                   {"/var", false}, {"/opt", false}, {"/boot", false}};
  const std::optional<std::string> home_value = env("HOME");
  // Without an absolute HOME there is nothing to hang the XDG defaults on, so only the six fixed
  // folders are returned, even if XDG variables are set.
  if (!home_value || !home_value->starts_with('/')) return out;
  const std::string home = folder_key(*home_value);
  out.push_back({home, true});
  out.push_back({xdg_home(env, "XDG_CONFIG_HOME", home, ".config"), false});
  out.push_back({xdg_home(env, "XDG_DATA_HOME", home, ".local/share"), false});
  out.push_back({xdg_home(env, "XDG_CACHE_HOME", home, ".cache"), false});
  return out;
}

bool path_is_under(const std::optional<std::string>& downloads_root_key,
                   const std::vector<SystemFolder>& system, const std::filesystem::path& folder) {
  const std::string key = folder_key(folder);
  if (!key.starts_with('/') || key == "/") return false;
  // The downloads root is the inner argument here: a folder that equals or holds it is refused,
  // while folders inside it pass.
  if (downloads_root_key && at_or_inside(*downloads_root_key, key)) return false;
  for (const SystemFolder& s : system) {
    if (at_or_inside(s.key, key)) return false;
    // The opposite direction of the test above. /usr/share/x lies inside /usr and is refused, but
    // /home/ann/Footage passes since $HOME has below_allowed set.
    if (!s.below_allowed && at_or_inside(key, s.key)) return false;
  }
  return true;
}

}  // namespace montaro::assets::explorer
