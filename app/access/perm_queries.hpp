#pragma once
// Narrow questions about access in one workspace: the bits this PC's person holds at one place,
// and the places every member may see. Both block on service requests (run them as tasks);
// service errors are returned as they came, for the command to turn into the page's text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/records.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::access {

// This PC's person in a workspace: the first member, in list order, owning a device whose
// service id is `device`; none without a device id or without such a member.
struct PcPerson {
  server::UserId user;
  bool owner = false;  // some member with that user id holds the workspace role "owner"
};
std::optional<PcPerson> pc_person(std::span<const server::Member> members,
                                  std::optional<std::int64_t> device);
// The same, with `server_device_id` read from the settings.
std::optional<PcPerson> pc_person(core::AppState& state, std::span<const server::Member> members);

// The bits of this PC's person at `label` (any text): 0 without a person, 31 for an owner
// (without reading the access list), otherwise their effective permissions there.
base::Result<std::uint32_t> my_permissions(core::AppState& state, server::WorkspaceId workspace,
                                           std::string_view label);

struct WorkspacePerson {
  server::UserId user_id;
  std::string email;
  server::WorkspaceRole role = server::WorkspaceRole::editor;
  std::vector<std::string> devices;  // names, in the member's device order
  bool creator = false;
  std::optional<server::RoleId> role_id;
  std::vector<std::string> scopes;  // grant entries, each once, in no particular order
  std::vector<std::string> has;     // visible scope keys, in base key order
};
constexpr auto json_record(const WorkspacePerson*) {
  return json::record<WorkspacePerson>(
      "WorkspacePerson", json::field("userId", &WorkspacePerson::user_id),
      json::field("email", &WorkspacePerson::email), json::field("role", &WorkspacePerson::role),
      json::field("devices", &WorkspacePerson::devices),
      json::field("creator", &WorkspacePerson::creator),
      json::field("roleId", &WorkspacePerson::role_id),
      json::field("scopes", &WorkspacePerson::scopes), json::field("has", &WorkspacePerson::has));
}

struct WorkspaceAccess {
  bool owner = false;  // this PC's person owns the workspace
  std::vector<WorkspacePerson> people;
};
constexpr auto json_record(const WorkspaceAccess*) {
  return json::record<WorkspaceAccess>("WorkspaceAccess",
                                       json::field("owner", &WorkspaceAccess::owner),
                                       json::field("people", &WorkspaceAccess::people));
}

// Every member with the keys they see: an owner every key, someone with a role those the role
// lets them view, anyone else those their grants reach; and whether this PC's
// person owns the workspace. Reads the members, the access list and the documents, in that order.
base::Result<WorkspaceAccess> workspace_access(core::AppState& state,
                                               server::WorkspaceId workspace);

}  // namespace montaro::access
