// Workspaces: the caller's list, creating, renaming and deleting one, and its members.

#include "base/try.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Sealed names are longer than the names typed, so the bound leaves room for them.
constexpr std::size_t k_max_workspace_name = 4096;

// Answers the workspace requests and offers lookups that other handlers can share. A request for
// one workspace first passes member_workspace or owner_workspace, then has its body checked, then
// reaches the store; after a change the feed is told, and the reply is built from what is stored.
// A name made only of blanks is refused with 400, but any other name is kept with its surrounding
// blanks.
Checked<std::string> read_name(const Request& request) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto name, text_field(*body, "name", k_max_workspace_name));
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
    return refuse(400, "bad_request", "A workspace needs a name.");
  }
  return name;
}

// Shared by both refusals in member_workspace, so an id that does not parse and a workspace that
// is not found get the same reply.
base::Failure<ApiFailure> no_such_workspace() {
  return refuse(404, "not_found", "There is no such workspace.");
}

}  // namespace

// The role is that of the user the view was read for, so one workspace gives "owner" to its
// creator and "editor" to somebody who joined by code.
json workspace_json(const WorkspaceView& workspace) {
  return json{{"id", workspace.id.value},
              {"name", workspace.name},
              {"role", workspace.role},
              {"owner_email", workspace.owner_email}};
}

json device_json(const Device& device) {
  return json{{"id", device.id.value}, {"name", device.name}, {"endpoint_id", device.endpoint_id}};
}

Checked<WorkspaceView> member_workspace(Context& context, const Request& request,
                                        const Caller& caller) {
  // A workspace the caller is no member of is answered as one that does not exist.
  auto id = parse_id(request.segments.at(2));
  if (!id) return no_such_workspace();
  // The store looks only among this user's memberships, so finding the workspace is also the
  // permission check.
  auto workspace = context.store.workspace(caller.user, WorkspaceId{*id});
  if (!workspace) return no_such_workspace();
  return std::move(*workspace);
}

// Membership is settled first: an outsider gets 404, and only a member with another role gets the
// 403.
Checked<WorkspaceView> owner_workspace(Context& context, const Request& request,
                                       const Caller& caller) {
  auto workspace = member_workspace(context, request, caller);
  if (!workspace) return workspace;
  if (workspace->role != "owner") {
    return refuse(403, "forbidden", "Only the workspace's owner can do that.");
  }
  return workspace;
}

Answer list_workspaces(Context& context, const Request&, const Caller& caller) {
  // Starting from an array makes the reply [] for a user with no workspaces; a default json value
  // would be null.
  json list = json::array();
  for (const WorkspaceView& workspace : context.store.workspaces(caller.user)) {
    list.push_back(workspace_json(workspace));
  }
  return list;
}

Answer create_workspace(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto name, read_name(request));
  WorkspaceId id = context.store.create_workspace(caller.user, name);
  context.feed.note_workspaces_changed(std::span(&caller.user, 1));
  // The lookup can be dereferenced because the store has just added the creator as a member;
  // without that row it would be empty.
  return workspace_json(*context.store.workspace(caller.user, id));
}

// Open to every member, not just the owner. Devices are fetched with a separate store call for
// each member.
Answer list_members(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  json list = json::array();
  for (const MemberView& member : context.store.members(workspace.id)) {
    json devices = json::array();
    for (const Device& device : context.store.devices(member.user.id)) {
      devices.push_back(device_json(device));
    }
    list.push_back(json{{"user", user_json(member.user)},
                        {"role", member.role},
                        {"devices", std::move(devices)},
                        {"role_id", member.role_id ? json(*member.role_id) : json(nullptr)},
                        {"creator", member.creator}});
  }
  return list;
}

Answer rename_workspace(Context& context, const Request& request, const Caller& caller) {
  // The owner check runs before the body is read, so an outsider sending a bad name still gets
  // 404, not 400.
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto name, read_name(request));
  // Stored exactly as sent: normally sealed text the service can't read.
  or_fault(context.store.db().run("UPDATE workspaces SET name = ?1 WHERE id = ?2", name,
                                  workspace.id.value));
  context.feed.note_workspace_change(workspace.id);
  return workspace_json(*context.store.workspace(caller.user, workspace.id));
}

Answer delete_workspace(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  // The ids must be collected before the delete: the member rows go with the workspace, and
  // afterwards there would be nobody left to notify.
  const std::vector<UserId> members = member_ids(context, workspace.id);
  // Members, keys, invites, roles and access settings go with it.
  or_fault(context.store.db().run("DELETE FROM workspaces WHERE id = ?1", workspace.id.value));
  context.feed.note_workspaces_changed(members);
  return json::object();
}

// The ids come in the order of Store::members, and the list is empty when the workspace has no
// member rows.
std::vector<UserId> member_ids(Context& context, WorkspaceId workspace) {
  std::vector<UserId> ids;
  for (const MemberView& member : context.store.members(workspace)) ids.push_back(member.user.id);
  return ids;
}

// Marks every workspace the user belongs to and then the user's own feed entry, which is noted
// even when there are no workspaces.
void note_seen_by_members(Context& context, UserId user) {
  for (const WorkspaceView& workspace : context.store.workspaces(user)) {
    context.feed.note_workspace_change(workspace.id);
  }
  context.feed.note_mine(user);
}

// Asks for a bare row, so whether the first step finds one is the whole answer; no user or
// workspace is loaded.
bool is_member(Context& context, WorkspaceId workspace, UserId user) {
  auto row = or_fault(
      context.store.db().query("SELECT 1 FROM members WHERE workspace_id = ?1 AND user_id = ?2",
                               workspace.value, user.value));
  return or_fault(row.step());
}

}  // namespace montaro::service::detail
