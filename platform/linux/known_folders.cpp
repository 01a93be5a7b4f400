/*
 * Finds the user's home, data, configuration and temporary folders, taking an absolute path from
 * the environment first and a fallback after it. The data and configuration folders build their
 * fallback on the home folder, so they fail only when their own variable and the home lookup both
 * give nothing. No folder is created or checked for existence here.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"

namespace montaro::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// XDG says relative values are to be ignored.
std::optional<fs::path> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

}  // namespace

base::Result<fs::path> profile_folder() {
  if (auto home = absolute_env("HOME")) return *home;
  // Holds the text that entry's pointers refer to, so it must live until pw_dir is copied into the
  // returned path.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && fs::path(found->pw_dir).is_absolute()) {
    return fs::path(found->pw_dir);
  }
  return base::fail("this user has no home folder");
}

base::Result<fs::path> app_data_folder() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
  auto home = profile_folder();
  if (!home) return base::fail(std::move(home).error().context("no application data folder"));
  return *home / ".local" / "share";
}

base::Result<fs::path> config_folder() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
  auto home = profile_folder();
  if (!home) return base::fail(std::move(home).error().context("no configuration folder"));
  return *home / ".config";
}

fs::path temp_folder() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  return "/tmp";
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

}  // namespace montaro::platform
