// A workspace's access settings: per-person grants (scope keys and denials of them), the scope
// tree and per-scope overrides. Every member reads them; only the workspace's creator changes them.

#include "app/access/perm_model.hpp"
#include "base/try.hpp"
#include "service/detail/access_rows.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Two separate refusals: text_field answers for a field that doesn't read as text within the
// limit, and the check below for text that isn't a scope key.
Checked<std::string> scope_field(const json& object, std::string_view key) {
  MONTARO_TRY(auto scope, text_field(object, key, k_max_scope));
  if (!access::valid_scope(scope)) {
    return refuse(400, "bad_scope", "That is not a part of the workspace.");
  }
  return scope;
}

// A person's grant entry: a scope key, or "deny:" and a scope key.
Checked<std::string> grant_entry_field(const json& object, std::string_view key) {
  MONTARO_TRY(auto entry, text_field(object, key, k_max_scope));
  std::string_view scope = entry;
  // The prefix is taken off only for the check. The entry is returned with it, so a denial is
  // stored as its own text, apart from a grant of the same scope.
  if (scope.starts_with(access::k_deny_prefix)) scope.remove_prefix(access::k_deny_prefix.size());
  if (!access::valid_scope(scope)) {
    return refuse(400, "bad_scope", "That is not a part of the workspace.");
  }
  return entry;
}

// Writes null for an unset id instead of leaving the key out, so each override in the answer has
// both "role_id" and "user_id".
template <class Id>
json or_null_id(const std::optional<Id>& id) {
  return id ? json(id->value) : json(nullptr);
}

// Turns the stored lists into the answer's JSON, with ids unwrapped to plain values. Each array is
// built on its own and then moved into the final object, which avoids copying it.
json access_json(const server::AccessList& access) {
  json grants = json::array();
  for (const server::Grant& grant : access.grants) {
    grants.push_back(json{{"user_id", grant.user_id.value}, {"scope", grant.scope}});
  }
  json parents = json::array();
  for (const server::ScopeParent& link : access.parents) {
    parents.push_back(json{{"scope", link.scope}, {"parent", link.parent}});
  }
  json overrides = json::array();
  for (const server::Override& o : access.overrides) {
    overrides.push_back(json{{"scope", o.scope},
                             {"role_id", or_null_id(o.role_id)},
                             {"user_id", or_null_id(o.user_id)},
                             {"allow", o.allow},
                             {"deny", o.deny}});
  }
  json roles = json::array();
  for (const server::PermRole& role : access.roles) {
    roles.push_back(json{{"id", role.id.value}, {"name", role.name}, {"perms", role.perms}});
  }
  json members = json::array();
  for (const server::MemberRole& member : access.members) {
    members.push_back(json{{"user_id", member.user_id.value}, {"role_id", member.role_id.value}});
  }
  // This service keeps no presence and works out no download lists: those stay empty.
  return json{{"grants", std::move(grants)},
              {"parents", std::move(parents)},
              {"overrides", std::move(overrides)},
              {"roles", std::move(roles)},
              {"owner_id", access.owner_id.value},
              {"downloaders", json::array()},
              {"members", std::move(members)},
              {"online", json::array()},
              {"ws_online", false}};
}

}  // namespace

// Being a member is enough here, while the handlers below go through owner_workspace.
Answer get_access(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  return access_json(stored_access(context.store.db(), workspace.id));
}

Answer put_grant(Context& context, const Request& request, const Caller& caller) {
  // The caller's right to change the workspace is settled before the body is read, so someone
  // else's request is turned away whatever it contains.
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto user, int_field(*body, "user_id"));
  MONTARO_TRY(auto scope, grant_entry_field(*body, "scope"));
  // Says whether the entry should exist, not whether access is allowed: false with scope "x"
  // removes the entry "x" and stores no denial. A denial is set by sending "deny:x" with true.
  MONTARO_TRY(auto allowed, bool_field(*body, "allowed"));
  // Applies to removing an entry as well as to adding one.
  if (!is_member(context, workspace.id, UserId{user})) {
    return refuse(404, "not_found", "That person isn't a member of this workspace.");
  }
  // Repeating a request does no harm: an insert that conflicts with a stored row is skipped, and
  // deleting an absent row changes nothing. Both statements take the same three parameters, so one
  // call serves either.
  or_fault(context.store.db().run(
      allowed ? "INSERT INTO grants (workspace_id, user_id, scope) VALUES (?1, ?2, ?3) "
                "ON CONFLICT DO NOTHING"
              : "DELETE FROM grants WHERE workspace_id = ?1 AND user_id = ?2 AND scope = ?3",
      workspace.id.value, user, scope));
  // Refused requests have returned by now, so they are not noted. A request that left the rows as
  // they were still is, since the number of changed rows isn't looked at.
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

Answer put_scope_parent(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto scope, scope_field(*body, "scope"));
  // A missing field and a null one mean different things: null takes the scope's parent away,
  // while leaving the field out is an error. Without this test a forgotten field could be taken
  // for a request to clear the parent.
  if (!(body)->contains("parent")) return refuse(400, "bad_request", "missing field `parent`");
  std::optional<std::string> parent;
  if (!(*body)["parent"].is_null()) {
    MONTARO_TRY(auto given, scope_field(*body, "parent"));
    parent = std::move(given);
  }
  sqlite::Db& db = context.store.db();
  // The old link goes first in either case, so setting a parent replaces the previous one and a
  // scope doesn't collect several.
  or_fault(db.run("DELETE FROM scope_parents WHERE workspace_id = ?1 AND scope = ?2",
                  workspace.id.value, scope));
  // With a null parent the delete was the whole change, and the scope is left without a stored
  // link.
  if (parent) {
    or_fault(db.run("INSERT INTO scope_parents (workspace_id, scope, parent) VALUES (?1, ?2, ?3)",
                    workspace.id.value, scope, *parent));
  }
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

Answer put_override(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  const json& object = *body;
  MONTARO_TRY(auto scope, scope_field(object, "scope"));
  MONTARO_TRY(auto role, optional_int_field(object, "role_id"));
  MONTARO_TRY(auto user, optional_int_field(object, "user_id"));
  MONTARO_TRY(auto allow, bits_field(object, "allow"));
  MONTARO_TRY(auto deny, bits_field(object, "deny"));
  // The two are equal when both are given or both are absent, and either is refused. From here on
  // exactly one of them is set, so the branch without a role can dereference `user`.
  if (role.has_value() == user.has_value()) {
    return refuse(400, "bad_request", "An override is for one role or one person.");
  }
  sqlite::Db& db = context.store.db();
  if (role) {
    // Looks the role up together with the workspace, so the id of a role in another workspace is
    // answered as not found.
    auto found = or_fault(db.query("SELECT 1 FROM ws_roles WHERE id = ?1 AND workspace_id = ?2",
                                   *role, workspace.id.value));
    // No row to step to means that there is no such role here.
    if (!or_fault(found.step())) {
      return refuse(404, "not_found", "This workspace has no such role.");
    }
  } else if (!is_member(context, workspace.id, UserId{*user})) {
    return refuse(404, "not_found", "That person isn't a member of this workspace.");
  }
  // One override per scope and role or person: the new bits replace the old.
  or_fault(
      db.run("DELETE FROM overrides WHERE workspace_id = ?1 AND scope = ?2 AND role_id IS ?3 AND "
             "user_id IS ?4",
             workspace.id.value, scope, role, user));
  // The delete above compares with IS because the unset one of role_id and user_id is NULL, and =
  // doesn't match NULL: the old row would stay beside this one. The permission bits are cast since
  // SQLite's integers are signed 64-bit values.
  or_fault(
      db.run("INSERT INTO overrides (workspace_id, scope, role_id, user_id, allow, deny) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
             workspace.id.value, scope, role, user, static_cast<std::int64_t>(allow),
             static_cast<std::int64_t>(deny)));
  // Comes after both statements, so the change is noted once the new row has replaced the old.
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

}  // namespace montaro::service::detail
