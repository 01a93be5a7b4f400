// Edits of a workspace's access: roles, the role each member holds, per-scope overrides and
// per-person grants. Each is forwarded to the service, which decides who may make it; only once it
// is accepted is the change logged and announced, so the page reads the access view again.

#include "app/access/access_words.hpp"
#include "app/access/grant_changes.hpp"
#include "app/access/perm_model.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {
namespace {

constexpr const char* k_not_a_scope = "That is not a part of the workspace.";

void emit_access_changed(core::AppState& state) {
  (void)state.events().emit("access-changed", "null");
}

// The role of that id as the service has it now; none when it can't be read or has none.
std::optional<server::PermRole> role_before(const server::ApiClient& client,
                                            server::WorkspaceId workspace, server::RoleId id) {
  auto list = server::get_access(client, workspace);
  if (!list) return std::nullopt;
  for (const server::PermRole& role : list->roles)
    if (role.id == id) return role;
  return std::nullopt;
}

// The e-mail address of the member, or empty when the members can't be read or lack the person.
std::string member_email(const server::ApiClient& client, server::WorkspaceId workspace,
                         server::UserId user) {
  auto members = server::get_members(client, workspace);
  if (!members) return {};
  for (const server::Member& member : *members) {
    if (member.user.id == user) return member.user.email;
  }
  return {};
}

// What an override's entry says before its changes: whose rules changed, and where. The scope
// stays a key, which the page puts into words.
struct OverrideTarget {
  std::string whose;                       // "of the role Viewer ", "of bob@example.com " or ""
  std::optional<server::Override> before;  // the target's override at the scope, if any
  bool known = false;                      // whether the access list could be read
};

OverrideTarget override_target(const server::ApiClient& client, server::WorkspaceId workspace,
                               const server::Override& change) {
  OverrideTarget target;
  auto list = server::get_access(client, workspace);
  target.known = static_cast<bool>(list);
  if (list) {
    for (const server::Override& o : list->overrides) {
      if (o.scope == change.scope && o.role_id == change.role_id && o.user_id == change.user_id)
        target.before = o;
    }
  }
  if (change.role_id) {
    std::string name = "a role";
    if (list) {
      for (const server::PermRole& role : list->roles)
        if (role.id == *change.role_id) name = "the role " + role.name;
    }
    target.whose = "of " + name + " ";
  } else if (change.user_id) {
    const std::string email = member_email(client, workspace, *change.user_id);
    target.whose = "of " + (email.empty() ? std::string("someone") : email) + " ";
  }
  return target;
}

// A new role (no id) or a changed one, with its name and permission bits.
struct SaveRoleArgs {
  server::WorkspaceId workspace;
  std::optional<server::RoleId> id;
  std::string name;
  std::uint32_t perms = 0;
};
constexpr auto json_record(const SaveRoleArgs*) {
  using A = SaveRoleArgs;
  return json::record<A>("SaveRoleArgs", json::field("workspace", &A::workspace),
                         json::field("id", &A::id), json::field("name", &A::name),
                         json::field("perms", &A::perms));
}

base::Result<server::PermRole> save_role(Call& call, const CoreServices& services,
                                         const SaveRoleArgs& args) {
  const server::WorkspaceId ws = args.workspace;
  const server::ApiClient client = server::session_client(*call.state);
  // The role as it was, so the entry can say what this save changed.
  std::optional<server::PermRole> before;
  if (args.id) before = role_before(client, ws, *args.id);
  // Name and bits go as given: the service keeps its own rules on them.
  MONTARO_TRY(auto saved, args.id ? server::put_ws_role(client, ws, *args.id, args.name, args.perms)
                                  : server::post_ws_role(client, ws, args.name, args.perms));
  // A changed role that can't be read beforehand still leaves a line, without its details.
  const std::string text = args.id && !before ? "Changed the role " + saved.name
                                              : access::role_change_text(before, saved);
  if (!text.empty()) log_activity(services, *call.state, "access", text, ws.value);
  emit_access_changed(*call.state);
  return saved;
}

struct RoleArgs {
  server::WorkspaceId workspace;
  server::RoleId id;
};
constexpr auto json_record(const RoleArgs*) {
  return json::record<RoleArgs>("RoleArgs", json::field("workspace", &RoleArgs::workspace),
                                json::field("id", &RoleArgs::id));
}

base::Result<Done> delete_role(Call& call, const RoleArgs& args) {
  MONTARO_TRY_VOID(
      server::delete_ws_role(server::session_client(*call.state), args.workspace, args.id));
  emit_access_changed(*call.state);
  return Done{};
}

struct MemberRoleArgs {
  server::WorkspaceId workspace;
  server::UserId user_id;
  server::RoleId role_id;
};
constexpr auto json_record(const MemberRoleArgs*) {
  using A = MemberRoleArgs;
  return json::record<A>("MemberRoleArgs", json::field("workspace", &A::workspace),
                         json::field("userId", &A::user_id), json::field("roleId", &A::role_id));
}

base::Result<Done> set_member_role(Call& call, const MemberRoleArgs& args) {
  // Also for the creator: the permission model gives the creator everything whatever the role.
  MONTARO_TRY_VOID(server::put_member_role(server::session_client(*call.state), args.workspace,
                                           args.user_id, args.role_id));
  emit_access_changed(*call.state);
  return Done{};
}

// The rules of a role or a person at one scope: the bits it adds and the bits it takes away.
struct OverrideArgs {
  server::WorkspaceId workspace;
  std::string scope;
  std::optional<server::RoleId> role_id;
  std::optional<server::UserId> user_id;
  std::uint32_t allow = 0;
  std::uint32_t deny = 0;
};
constexpr auto json_record(const OverrideArgs*) {
  using A = OverrideArgs;
  return json::record<A>("OverrideArgs", json::field("workspace", &A::workspace),
                         json::field("scope", &A::scope), json::field("roleId", &A::role_id),
                         json::field("userId", &A::user_id), json::field("allow", &A::allow),
                         json::field("deny", &A::deny));
}

base::Result<Done> set_override(Call& call, const CoreServices& services,
                                const OverrideArgs& args) {
  if (!access::valid_scope(args.scope)) return base::fail(k_not_a_scope);
  const server::Override change{args.scope, args.role_id, args.user_id, args.allow, args.deny};
  const server::WorkspaceId ws = args.workspace;
  const server::ApiClient client = server::session_client(*call.state);
  const OverrideTarget target = override_target(client, ws, change);
  // Sent as given, an override of nobody or of both included: the service decides.
  MONTARO_TRY_VOID(server::put_override(client, ws, change));
  // Without the rules as they were, the entry still says whose and where.
  const std::string words =
      target.known ? access::override_change_words(target.before, args.allow, args.deny) : "";
  if (!target.known || !words.empty()) {
    log_activity(services, *call.state, "access",
                 "Changed permissions " + target.whose + "on " + args.scope +
                     (words.empty() ? "" : ": " + words),
                 ws.value, access::scope_key_id(args.scope));
  }
  emit_access_changed(*call.state);
  return Done{};
}

// A person allowed at a place, or no longer; `label` is how the page names the place.
struct SetAccessArgs {
  server::WorkspaceId workspace;
  server::UserId user_id;
  std::string scope;
  bool allowed = false;
  std::string label;
};
constexpr auto json_record(const SetAccessArgs*) {
  using A = SetAccessArgs;
  return json::record<A>("SetAccessArgs", json::field("workspace", &A::workspace),
                         json::field("userId", &A::user_id), json::field("scope", &A::scope),
                         json::field("allowed", &A::allowed), json::field("label", &A::label));
}

base::Result<Done> set_access(Call& call, const CoreServices& services, const SetAccessArgs& args) {
  if (!access::valid_scope(args.scope)) return base::fail(k_not_a_scope);
  const server::WorkspaceId ws = args.workspace;
  const server::UserId user = args.user_id;
  const server::ApiClient client = server::session_client(*call.state);
  MONTARO_TRY(auto list, server::get_access(client, ws));
  MONTARO_TRY(auto docs, documents::workspace_docs(client, ws));

  const std::vector<std::string> keys = access::base_scope_keys(docs);
  const access::ParentMap parents = access::parent_map(list.parents);
  const std::vector<access::GrantChange> changes =
      access::grant_changes(access::grant_set(list, user), parents, keys, args.scope, args.allowed);
  // One at a time, in order: each works on what the ones before left. A failure keeps what was
  // sent and stops the rest.
  for (const access::GrantChange& change : changes) {
    MONTARO_TRY_VOID(server::put_grant(client, ws, user, change.entry, change.allowed));
  }

  const std::string who = member_email(client, ws, user);
  const std::string text =
      (args.allowed ? "Allowed " : "Stopped allowing ") + who + " on " + args.label;
  log_activity(services, *call.state, "access", text, ws.value, access::scope_key_id(args.scope));
  emit_access_changed(*call.state);
  return Done{};
}

}  // namespace

void add_access_edit_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("save_role", typed([services](Call& call, const SaveRoleArgs& args) {
                   return save_role(call, *services, args);
                 }));
  dispatcher.add("delete_role", typed(delete_role));
  dispatcher.add("set_member_role", typed(set_member_role));
  dispatcher.add("set_override", typed([services](Call& call, const OverrideArgs& args) {
                   return set_override(call, *services, args);
                 }));
  dispatcher.add("set_access", typed([services](Call& call, const SetAccessArgs& args) {
                   return set_access(call, *services, args);
                 }));
}

}  // namespace montaro::commands::detail
