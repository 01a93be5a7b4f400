#include "app/core/app_services.hpp"

namespace montaro::core {

AppServices::AppServices(const base::Clock& clock, const server::HttpSettings& http_settings)
    : http(server::build_http_client(http_settings)), docs_cache(clock) {
  // Any write of this PC may change a listed document.
  writes.subscribe([this] { docs_cache.invalidate(); });
}

}  // namespace montaro::core
