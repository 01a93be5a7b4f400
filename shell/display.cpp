/*
 * Reports a desktop display when either environment variable is set and not empty.
 */
#include <cstdlib>

#include "shell/shell.hpp"

namespace montaro::shell {

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace montaro::shell
