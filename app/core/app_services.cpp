/*
 * Hands clock and HTTP settings to the session base, and finds the application's services from a
 * session.
 */
#include "app/core/app_services.hpp"

#include <stdexcept>

namespace montaro::core {

AppServices::AppServices(const base::Clock& time, const server::HttpSettings& http_settings)
    : server::SessionServices(time, http_settings) {}

AppServices& app_services(const server::ApiClient& client) {
  auto* app = dynamic_cast<AppServices*>(client.app.get());
  // Reached for a null `app` as well as for plain session services.
  if (!app) throw std::logic_error("this call needs a session of the application");
  return *app;
}

}  // namespace montaro::core
