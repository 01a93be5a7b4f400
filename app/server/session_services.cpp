#include "app/server/session_services.hpp"

namespace montaro::server {

SessionServices::SessionServices(const base::Clock& clock, const HttpSettings& http_settings)
    : http(build_http_client(http_settings)), docs_cache(clock) {
  // Any write of this PC may change a listed document.
  writes.subscribe([this] { docs_cache.invalidate(); });
}

}  // namespace montaro::server
