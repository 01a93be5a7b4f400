// A workspace's members and role definitions; only the workspace's creator changes them.

#include "base/try.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

constexpr std::size_t k_max_role_name = 200;

// Gives the same 404 for text that isn't an id and for an id with no membership here. The handlers
// call it after owner_workspace, which supplies the workspace the membership is checked against.
Checked<UserId> member_in_path(Context& context, const Request& request,
                               const WorkspaceView& workspace) {
  // /v1/workspaces/7/members/12/role splits into v1, workspaces, 7, members, 12 and role, so index
  // 4 holds the person. A shorter path would make at() throw.
  auto id = parse_id(request.segments.at(4));
  if (!id || !is_member(context, workspace.id, UserId{*id})) {
    return refuse(404, "not_found", "That person isn't a member of this workspace.");
  }
  return UserId{*id};
}

// Matches the id and the workspace together, so a role of another workspace looks just like one
// that doesn't exist.
bool role_in_workspace(Context& context, WorkspaceId workspace, std::int64_t role) {
  auto row = or_fault(context.store.db().query(
      "SELECT 1 FROM ws_roles WHERE id = ?1 AND workspace_id = ?2", role, workspace.value));
  return or_fault(row.step());
}

// Shared by role_in_path and set_member_role, so a missing role gets the same answer whether the
// path or the body named it.
base::Failure<ApiFailure> no_such_role() {
  return refuse(404, "not_found", "This workspace has no such role.");
}

Checked<std::int64_t> role_in_path(Context& context, const Request& request,
                                   const WorkspaceView& workspace) {
  auto id = parse_id(request.segments.at(4));
  if (!id || !role_in_workspace(context, workspace.id, *id)) return no_such_role();
  return *id;
}

struct RoleFields {
  std::string name;
  std::uint32_t perms = 0;
};

// A name of nothing but spaces, tabs and line ends is refused, yet nothing is trimmed: " Editor"
// is kept with its leading space.
Checked<RoleFields> read_role(const Request& request) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto name, text_field(*body, "name", k_max_role_name));
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
    return refuse(400, "bad_request", "A role needs a name.");
  }
  MONTARO_TRY(auto perms, bits_field(*body, "perms"));
  return RoleFields{std::move(name), perms};
}

// The answer of create_role and change_role, built from the fields just read from the request
// rather than from the stored row.
json role_json(std::int64_t id, const RoleFields& role) {
  return json{{"id", id}, {"name", role.name}, {"perms", role.perms}};
}

}  // namespace

Answer remove_member(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto member, member_in_path(context, request, workspace));
  // The caller has passed owner_workspace and so is the creator; comparing with the caller is
  // enough to keep the creator's own membership.
  if (member == caller.user) {
    return refuse(400, "bad_request", "The workspace's creator can't be removed from it.");
  }
  sqlite::Db& db = context.store.db();
  // Rows left in the other three tables would still be there if the person joined again. The
  // statements number their parameters alike, so one call binds them all.
  for (const char* sql : {"DELETE FROM members WHERE workspace_id = ?1 AND user_id = ?2",
                          "DELETE FROM ws_key_copies WHERE workspace_id = ?1 AND user_id = ?2",
                          "DELETE FROM grants WHERE workspace_id = ?1 AND user_id = ?2",
                          "DELETE FROM overrides WHERE workspace_id = ?1 AND user_id = ?2"}) {
    or_fault(db.run(sql, workspace.id.value, member.value));
  }
  context.feed.note_workspace_change(workspace.id);
  // The person's members row is gone by now, so they are named here directly, as a span of one.
  context.feed.note_workspaces_changed(std::span(&member, 1));
  return json::object();
}

Answer set_member_role(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto member, member_in_path(context, request, workspace));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto role, int_field(*body, "role_id"));
  // This role id comes from the body, not the path, so it needs its own check; without it a member
  // could be given another workspace's role.
  if (!role_in_workspace(context, workspace.id, role)) return no_such_role();
  or_fault(context.store.db().run(
      "UPDATE members SET role_id = ?3 WHERE workspace_id = ?1 AND user_id = ?2",
      workspace.id.value, member.value, role));
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

Answer create_role(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto role, read_role(request));
  sqlite::Db& db = context.store.db();
  // Widening to 64 bits keeps a mask with the top bit set positive: 0x80000000 is stored as
  // 2147483648.
  or_fault(db.run("INSERT INTO ws_roles (workspace_id, name, perms) VALUES (?1, ?2, ?3)",
                  workspace.id.value, role.name, static_cast<std::int64_t>(role.perms)));
  context.feed.note_workspace_change(workspace.id);
  // SQLite reports the connection's latest insert, so this is the new role's id as long as no
  // other insert on db comes in between.
  return role_json(db.last_insert_rowid(), role);
}

Answer change_role(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto id, role_in_path(context, request, workspace));
  MONTARO_TRY(auto role, read_role(request));
  // The update matches on the id alone and relies on role_in_path having tied the role to this
  // workspace. Name and perms are both replaced.
  or_fault(context.store.db().run("UPDATE ws_roles SET name = ?2, perms = ?3 WHERE id = ?1", id,
                                  role.name, static_cast<std::int64_t>(role.perms)));
  context.feed.note_workspace_change(workspace.id);
  return role_json(id, role);
}

Answer delete_role(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto id, role_in_path(context, request, workspace));
  sqlite::Db& db = context.store.db();
  // Members who held the role are left without one; its overrides go with it.
  or_fault(db.run("UPDATE members SET role_id = NULL WHERE workspace_id = ?1 AND role_id = ?2",
                  workspace.id.value, id));
  // The members were cleared first, so no membership in this workspace still points at the role
  // when its row goes.
  or_fault(db.run("DELETE FROM ws_roles WHERE id = ?1", id));
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

}  // namespace montaro::service::detail
