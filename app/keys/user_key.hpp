#pragma once
// How this PC comes to hold the account's user secret: the first PC makes it and backs it up,
// every other PC registers its device key and waits for a copy sealed to it.
#include "app/core/error.hpp"

namespace montaro::core {
class AppState;
}
namespace montaro::server {
class ApiClient;
}

namespace montaro::keys {

// True when this PC now holds the user secret (in memory and in `e2e_keys`), false while it is
// locked and waits for approval. No lock is held across a service request.
core::Result<bool> ensure_user_key(core::AppState& state, const server::ApiClient& client);

}  // namespace montaro::keys
