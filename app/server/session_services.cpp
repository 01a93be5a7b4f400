#include "app/server/session_services.hpp"

namespace montaro::server {

SessionServices::SessionServices(const base::Clock& time, const HttpSettings& http_settings)
    : clock(time),
      http(build_http_client(http_settings)),
      ca_file(http_settings.ca_file),
      docs_cache(time) {
  // Any write of this PC may change a listed document.
  writes.subscribe([this] { docs_cache.invalidate(); });
}

}  // namespace montaro::server
