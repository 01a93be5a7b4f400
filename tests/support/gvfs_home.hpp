#pragma once
// A home of the test's own for a case that runs GIO in a fresh process (GIO picks its file system
// back end once per process) and for the services of its session bus.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/private_bus.hpp"

namespace montaro::test {

// The home, data, config and cache folders and the runtime folder inside `dir`, in this process's
// environment and the bus's.
inline SessionBus::Environment own_home(const std::filesystem::path& dir) {
  SessionBus::Environment env = {
      {"HOME", (dir / "home").string()},
      {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
      {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
      {"XDG_CACHE_HOME", (dir / "home/.cache").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"GIO_USE_VFS", std::nullopt},
  };
  std::filesystem::create_directories(dir / "home/.local/share");
  std::filesystem::create_directories(dir / "run");
  ::chmod((dir / "run").c_str(), 0700);
  for (const auto& [name, value] : env) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  return env;
}

}  // namespace montaro::test
