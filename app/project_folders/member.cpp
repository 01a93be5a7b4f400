/*
 * Works out a user's standing in a workspace from the service's member list and, for an editor,
 * the access list. The upload question is then answered from that snapshot without another
 * request, so later access changes show only in a newly fetched membership.
 */
#include "app/project_folders/member.hpp"

#include "app/access/perm_queries.hpp"
#include "app/core/session.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::project_folders {

base::Result<Membership> require_member(core::AppState& state, std::int64_t workspace) {
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId id(workspace);
  MONTARO_TRY(auto members, server::get_members(client, id));
  const auto person = access::pc_person(state, members);
  if (!person) return base::fail("not a member");
  if (person->owner) return Membership(WorkspaceOwner{});
  MONTARO_TRY(auto access, server::get_access(client, id));
  return Membership(WorkspaceEditor{access::build_perm_model(access), person->user});
}

bool may_upload(const Membership& membership, std::string_view scope) {
  const auto* editor = std::get_if<WorkspaceEditor>(&membership);
  if (!editor) return true;
  // The permissions are a bit mask; other bits set at the scope don't count.
  return (access::effective_perms(editor->model, editor->user, scope) & access::k_perm_upload) != 0;
}

}  // namespace montaro::project_folders
