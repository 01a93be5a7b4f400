/*
 * Answers a request to start the key service with an error, and starts nothing.
 */
#include "app/obs/later_parts.hpp"

#include <string>

namespace montaro::obs {

base::Status start_hotkey_service(core::App& app, KeyPressSender presses) {
  (void)app;
  (void)presses;
  return base::fail(std::string("The global key service isn't built yet."));
}

}  // namespace montaro::obs
