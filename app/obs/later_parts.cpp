#include "app/obs/later_parts.hpp"

#include <string>

namespace montaro::obs {

boost::asio::awaitable<base::Status> flags_to_notes(core::App& app) {
  (void)app;
  co_return base::fail(std::string("Turning flags into notes isn't built yet."));
}

}  // namespace montaro::obs
