#include "base/guarded.hpp"

#include <stdexcept>
#include <string>

#include "base/log.hpp"

namespace montaro::base {

void fatal_poisoned_lock(std::string_view what) {
  const std::string message = "The " + std::string(what) +
                              " lock was held by a thread that failed; the program can't go on.";
  log_error("core", message);
  // Terminating while the exception is being handled lets the fatal-failure handler read its text.
  try {
    throw std::logic_error(message);
  } catch (...) {
    std::terminate();
  }
}

}  // namespace montaro::base
