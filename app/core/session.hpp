#pragma once
// Sessions of the running application, made from its state: its service address, its stored
// session token and its services.

#include <string>

#include "app/server/api.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::server {

// `service_base_url` and `session_client` of api.hpp for the running application, from its
// profile and settings; the session is the application's.
std::string service_base_url(core::AppState& state);
ApiClient session_client(core::AppState& state);
// A session of the application on its service address without the stored token (sign-in calls).
ApiClient anonymous_client(core::AppState& state);

}  // namespace montaro::server
