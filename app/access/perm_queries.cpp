#include "app/access/perm_queries.hpp"

#include <algorithm>

#include "app/access/perm_model.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"

namespace montaro::access {

std::optional<PcPerson> pc_person(std::span<const server::Member> members,
                                  std::optional<std::int64_t> device) {
  if (!device) return std::nullopt;
  for (const auto& member : members) {
    for (const auto& d : member.devices) {
      if (d.id.value != *device) continue;
      PcPerson person;
      person.user = member.user.id;
      person.owner = std::ranges::any_of(members, [&](const server::Member& m) {
        return m.user.id == person.user && m.role == server::WorkspaceRole::owner;
      });
      return person;
    }
  }
  return std::nullopt;
}

std::optional<PcPerson> pc_person(core::AppState& state, std::span<const server::Member> members) {
  return pc_person(members, core::read_server_device_id(state));
}

base::Result<std::uint32_t> my_permissions(core::AppState& state, server::WorkspaceId workspace,
                                           std::string_view label) {
  const server::ApiClient client = server::session_client(state);
  auto members = server::get_members(client, workspace);
  if (!members) return base::fail(std::move(members).error());
  const auto person = pc_person(state, *members);
  if (!person) return 0u;
  if (person->owner) return k_perm_all;
  auto access = server::get_access(client, workspace);
  if (!access) return base::fail(std::move(access).error());
  // Without roles the sharing PC lets a member download wherever the grants let them see, and
  // the page offers Download by these bits, so they say the same; nothing more is implied.
  if (access->roles.empty()) {
    return scope_visible(grant_set(*access, person->user), parent_map(access->parents), label)
               ? k_perm_view | k_perm_download
               : 0u;
  }
  return effective_perms(build_perm_model(*access), person->user, label);
}

base::Result<WorkspaceAccess> workspace_access(core::AppState& state,
                                               server::WorkspaceId workspace) {
  const server::ApiClient client = server::session_client(state);
  auto members = server::get_members(client, workspace);
  if (!members) return base::fail(std::move(members).error());
  auto access = server::get_access(client, workspace);
  if (!access) return base::fail(std::move(access).error());
  auto docs = server::workspace_docs(client, workspace);
  if (!docs) return base::fail(std::move(docs).error());

  const std::vector<std::string> keys = base_scope_keys(*docs);
  const ParentMap parents = parent_map(access->parents);
  WorkspaceAccess reply;
  const auto person = pc_person(state, *members);
  reply.owner = person && person->owner;
  for (const auto& member : *members) {
    WorkspacePerson row;
    row.user_id = member.user.id;
    row.email = member.user.email;
    row.role = member.role;
    for (const auto& device : member.devices) row.devices.push_back(device.name);
    row.creator = member.creator;
    row.role_id = member.role_id;
    const GrantSet grants = grant_set(*access, member.user.id);
    // Sorted only so that the same grants always read the same.
    row.scopes.assign(grants.begin(), grants.end());
    std::ranges::sort(row.scopes);
    for (const auto& key : keys) {
      if (member.role == server::WorkspaceRole::owner || scope_granted(grants, parents, key))
        row.has.push_back(key);
    }
    reply.people.push_back(std::move(row));
  }
  return reply;
}

}  // namespace montaro::access
