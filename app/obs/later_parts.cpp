#include "app/obs/later_parts.hpp"

#include <string>

namespace montaro::obs {

boost::asio::awaitable<base::Status> flags_to_notes(core::App& app) {
  (void)app;
  co_return base::fail(std::string("Turning flags into notes isn't built yet."));
}

base::Status start_hotkey_service(core::App& app, KeyPressSender presses) {
  (void)app;
  (void)presses;
  return base::fail(std::string("The global key service isn't built yet."));
}

}  // namespace montaro::obs
