#pragma once
// The first upload of the account's user key, for `ensure_user_key` and its tests.

#include "app/key_material/secret.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}
namespace montaro::server {
class ApiClient;
}

namespace montaro::keys::detail {

// Makes the account's user key and uploads it with its recovery backup and this PC's copy, for an
// account that had none when asked. When the upload fails and the account holds a key by then,
// this PC's copy of that key is opened with `device` instead; a copy that is missing or doesn't
// open leaves the upload's error and changes nothing here.
base::Result<bool> make_first_user_key(core::AppState& state, const server::ApiClient& client,
                                       const key_material::Secret& device);

}  // namespace montaro::keys::detail
