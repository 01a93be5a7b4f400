#pragma once
// Who this PC's user is in one workspace, as the project folders need it: the owner, who may do
// everything, or an editor with the workspace's permission model to ask. Blocks on service
// requests: run it on the blocking pool.

#include <cstdint>
#include <string_view>
#include <variant>

#include "app/access/perm_model.hpp"
#include "app/server/ids.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}  // namespace montaro::core

namespace montaro::project_folders {

struct WorkspaceOwner {};
struct WorkspaceEditor {
  access::PermModel model;
  server::UserId user;
};
using Membership = std::variant<WorkspaceOwner, WorkspaceEditor>;

// Finds the member owning this PC's device among the workspace's members ("not a member" when
// none does); only an editor costs the access list's request. Service errors come back unchanged.
base::Result<Membership> require_member(core::AppState& state, std::int64_t workspace);

// Whether the membership may upload at the scope (an owner always may).
bool may_upload(const Membership& membership, std::string_view scope);

}  // namespace montaro::project_folders
