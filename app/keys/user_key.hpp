#pragma once
// How this PC comes to hold the account's user secret: the first PC makes it and backs it up,
// every other PC registers its device key and waits for a copy sealed to it.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}
namespace montaro::server {
class ApiClient;
}

namespace montaro::keys {

// True when this PC now holds the user secret (in memory and in `e2e_keys`), false while it is
// locked and waits for approval. Runs as one job on the key-making strand (key_jobs.hpp), so
// calls run one at a time per application (with start-overs); no database or key cache lock is
// held across a service request. A start-over of this PC that stopped after its upload is
// finished here. `client` must outlive the call.
boost::asio::awaitable<base::Result<bool>> ensure_user_key(core::App& app, core::AppState& state,
                                                           const server::ApiClient& client);

// Whether this PC ever held a user key of the account: in memory or as a row of `e2e_keys`. A
// database that can't be asked counts as held.
bool ever_held_user_key(core::AppState& state);

// The account's user id as the setting `user_id` keeps it; none when absent or not a number.
std::optional<server::UserId> stored_user_id(core::AppState& state);

}  // namespace montaro::keys
