#include "app/core/session.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/server/api.hpp"

namespace montaro::server {

std::string service_base_url(core::AppState& state) {
  // Outside a profile the stored address is never read: only a profile may change it.
  if (!state.profile()) return std::string(k_builtin_service_url);
  return service_base_url(state.profile(), core::get_setting(state, "server_url"));
}

ApiClient session_client(core::AppState& state) {
  return new_api_client(state.shared_services(), service_base_url(state),
                        core::get_setting(state, "session_token"));
}

ApiClient anonymous_client(core::AppState& state) {
  return new_api_client(state.shared_services(), service_base_url(state), std::nullopt);
}

}  // namespace montaro::server
