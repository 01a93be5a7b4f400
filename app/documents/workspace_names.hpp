#pragma once
// Workspace names as the user sees them: opened with the workspace's key when listed, sealed
// with it when set.

#include <string_view>
#include <vector>

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::documents {

// The same list as `get_workspaces`, in the same order, each name opened with the workspace's
// key: plain and empty names stay as they are, a name this PC can't open reads "Locked workspace".
base::Result<std::vector<server::Workspace>> workspaces_with_names(const server::ApiClient& client);

// Seals the plain name with the workspace's current key and stores it through `put_workspace`;
// answers the stored record with the plain name in place of the sealed one. Without a key it
// fetches the workspace's keys once (kept in `state`'s database when given); still without one it
// wakes the key upkeep round and refuses without storing anything.
base::Result<server::Workspace> set_workspace_name(const server::ApiClient& client,
                                                   server::WorkspaceId workspace,
                                                   std::string_view plain_name,
                                                   core::AppState* state = nullptr);

}  // namespace montaro::documents
