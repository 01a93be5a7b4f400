#pragma once
// Right after this account joined a workspace: with the invite secret the code carried, a join
// proof tells the owner's PCs they may hand over the workspace's keys without asking their user.
#include <optional>
#include <string>

#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}
namespace montaro::server {
class ApiClient;
}

namespace montaro::keys {

// Makes sure the account's keys exist, sends at most one proof (nothing is kept here) and wakes
// the key upkeep; a failure to send wakes nothing.
base::Status join_ws_keys(core::AppState& state, const server::ApiClient& client,
                          server::WorkspaceId workspace, const std::optional<std::string>& secret);

}  // namespace montaro::keys
