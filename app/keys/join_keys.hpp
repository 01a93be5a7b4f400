#pragma once
// Right after this account joined a workspace: with the invite secret the code carried, a join
// proof tells the owner's PCs they may hand over the workspace's keys without asking their user.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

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

// Makes sure the account's keys exist, sends at most one proof (nothing is kept here) and wakes
// the key upkeep; a failure to send wakes nothing. The service requests run on the blocking pool,
// the user key's in its key-making turn. `client` and `secret` must outlive the call.
boost::asio::awaitable<base::Status> join_ws_keys(core::App& app, core::AppState& state,
                                                  const server::ApiClient& client,
                                                  server::WorkspaceId workspace,
                                                  const std::optional<std::string>& secret);

}  // namespace montaro::keys
