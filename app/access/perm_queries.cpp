/*
 * Answers permission questions about one workspace by joining service data with the pure
 * permission model. The local device id is matched against the devices of the fetched members to
 * find this PC's person. Both queries fetch the members first, and a failed request ends the query
 * without a partial reply. The single-place query stops early when the person alone settles the
 * answer, while the full listing tests each member against each base key.
 */
#include "app/access/perm_queries.hpp"

#include <algorithm>

#include "app/access/perm_model.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::access {

std::optional<PcPerson> pc_person(std::span<const server::Member> members,
                                  std::optional<std::int64_t> device) {
  if (!device) return std::nullopt;
  for (const auto& member : members) {
    for (const auto& d : member.devices) {
      if (d.id.value != *device) continue;
      PcPerson person;
      person.user = member.user.id;
      // One user can appear in several rows, so the whole list is searched for an owner row, not
      // just the row that holds the device.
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
  MONTARO_TRY(auto members, server::get_members(client, workspace));
  const auto person = pc_person(state, members);
  // A PC that matches nobody gets a normal answer of no bits, not an error, and needs no access
  // list.
  if (!person) return 0u;
  if (person->owner) return k_perm_all;
  MONTARO_TRY(auto access, server::get_access(client, workspace));
  return effective_perms(build_perm_model(access), person->user, label);
}

base::Result<WorkspaceAccess> workspace_access(core::AppState& state,
                                               server::WorkspaceId workspace) {
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto members, server::get_members(client, workspace));
  MONTARO_TRY(auto access, server::get_access(client, workspace));
  MONTARO_TRY(auto docs, documents::workspace_docs(client, workspace));

  // Built once before the loops, since the same keys, parents and model serve every member.
  const std::vector<std::string> keys = base_scope_keys(docs);
  const ParentMap parents = parent_map(access.parents);
  const PermModel model = build_perm_model(access);
  WorkspaceAccess reply;
  const auto person = pc_person(state, members);
  reply.owner = person && person->owner;
  for (const auto& member : members) {
    WorkspacePerson row;
    row.user_id = member.user.id;
    row.email = member.user.email;
    row.role = member.role;
    for (const auto& device : member.devices) row.devices.push_back(device.name);
    row.creator = member.creator;
    row.role_id = member.role_id;
    const GrantSet grants = grant_set(access, member.user.id);
    // Sorted only so that the same grants always read the same.
    row.scopes.assign(grants.begin(), grants.end());
    std::ranges::sort(row.scopes);
    // Someone given a role sees what the role lets them view; their grants don't count then.
    const bool by_role = model.member_role.contains(member.user.id);
    for (const auto& key : keys) {
      // An owner passes without evaluation. Members without a role are tested for reach only, so a
      // series is not listed just because one of its projects is granted.
      const bool sees = member.role == server::WorkspaceRole::owner ||
                        (by_role ? (effective_perms(model, member.user.id, key) & k_perm_view) != 0
                                 : scope_granted(grants, parents, key));
      if (sees) row.has.push_back(key);
    }
    reply.people.push_back(std::move(row));
  }
  return reply;
}

}  // namespace montaro::access
