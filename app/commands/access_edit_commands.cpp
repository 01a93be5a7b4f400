// Edits of a workspace's access: roles, the role each member holds, per-scope overrides and
// per-person grants. Each is forwarded to the service, which decides who may make it; only once it
// is accepted is the change logged and announced, so the page reads the access view again.

#include "app/access/access_words.hpp"
#include "app/access/grant_changes.hpp"
#include "app/access/perm_model.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/json/records.hpp"
#include "app/server/calls.hpp"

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
  std::string whose;                        // "of the role Viewer ", "of bob@example.com " or ""
  std::optional<server::Override> before;  // the target's override at the scope, if any
  bool known = false;                        // whether the access list could be read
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

base::Result<std::string> save_role(Call& call, const CoreServices& services) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto id = call.args.optional<std::int64_t>("id");
  if (!id) return base::fail(std::move(id).error());
  auto name = call.args.required<std::string>("name");
  if (!name) return base::fail(std::move(name).error());
  auto perms = call.args.required<std::uint32_t>("perms");
  if (!perms) return base::fail(std::move(perms).error());
  const server::WorkspaceId ws(*workspace);
  const server::ApiClient client = server::session_client(*call.state);
  // The role as it was, so the entry can say what this save changed.
  std::optional<server::PermRole> before;
  if (*id) before = role_before(client, ws, server::RoleId(**id));
  // Name and bits go as given: the service keeps its own rules on them.
  auto saved = *id ? server::put_ws_role(client, ws, server::RoleId(**id), *name, *perms)
                   : server::post_ws_role(client, ws, *name, *perms);
  if (!saved) return base::fail(std::move(saved).error());
  // A changed role that can't be read beforehand still leaves a line, without its details.
  const std::string text = *id && !before ? "Changed the role " + saved->name
                                          : access::role_change_text(before, *saved);
  if (!text.empty()) log_activity(services, *call.state, "access", text, *workspace);
  emit_access_changed(*call.state);
  return json::to_json(*saved);
}

base::Result<std::string> delete_role(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto id = call.args.required<std::int64_t>("id");
  if (!id) return base::fail(std::move(id).error());
  auto deleted = server::delete_ws_role(server::session_client(*call.state),
                                        server::WorkspaceId(*workspace), server::RoleId(*id));
  if (!deleted) return base::fail(std::move(deleted).error());
  emit_access_changed(*call.state);
  return std::string("null");
}

base::Result<std::string> set_member_role(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto user = call.args.required<std::int64_t>("userId");
  if (!user) return base::fail(std::move(user).error());
  auto role = call.args.required<std::int64_t>("roleId");
  if (!role) return base::fail(std::move(role).error());
  // Also for the creator: the permission model gives the creator everything whatever the role.
  auto set =
      server::put_member_role(server::session_client(*call.state), server::WorkspaceId(*workspace),
                              server::UserId(*user), server::RoleId(*role));
  if (!set) return base::fail(std::move(set).error());
  emit_access_changed(*call.state);
  return std::string("null");
}

base::Result<std::string> set_override(Call& call, const CoreServices& services) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto scope = call.args.required<std::string>("scope");
  if (!scope) return base::fail(std::move(scope).error());
  auto role = call.args.optional<std::int64_t>("roleId");
  if (!role) return base::fail(std::move(role).error());
  auto user = call.args.optional<std::int64_t>("userId");
  if (!user) return base::fail(std::move(user).error());
  auto allow = call.args.required<std::uint32_t>("allow");
  if (!allow) return base::fail(std::move(allow).error());
  auto deny = call.args.required<std::uint32_t>("deny");
  if (!deny) return base::fail(std::move(deny).error());
  if (!access::valid_scope(*scope)) return base::fail(k_not_a_scope);
  server::Override change{*scope, std::nullopt, std::nullopt, *allow, *deny};
  if (*role) change.role_id = server::RoleId(**role);
  if (*user) change.user_id = server::UserId(**user);
  const server::WorkspaceId ws(*workspace);
  const server::ApiClient client = server::session_client(*call.state);
  const OverrideTarget target = override_target(client, ws, change);
  // Sent as given, an override of nobody or of both included: the service decides.
  auto set = server::put_override(client, ws, change);
  if (!set) return base::fail(std::move(set).error());
  // Without the rules as they were, the entry still says whose and where.
  const std::string words =
      target.known ? access::override_change_words(target.before, *allow, *deny) : "";
  if (!target.known || !words.empty()) {
    log_activity(services, *call.state, "access",
                 "Changed permissions " + target.whose + "on " + *scope +
                     (words.empty() ? "" : ": " + words),
                 *workspace, access::scope_key_id(*scope));
  }
  emit_access_changed(*call.state);
  return std::string("null");
}

base::Result<std::string> set_access(Call& call, const CoreServices& services) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto user_arg = call.args.required<std::int64_t>("userId");
  if (!user_arg) return base::fail(std::move(user_arg).error());
  auto scope = call.args.required<std::string>("scope");
  if (!scope) return base::fail(std::move(scope).error());
  auto allowed = call.args.required<bool>("allowed");
  if (!allowed) return base::fail(std::move(allowed).error());
  auto label = call.args.required<std::string>("label");
  if (!label) return base::fail(std::move(label).error());
  if (!access::valid_scope(*scope)) return base::fail(k_not_a_scope);
  const server::WorkspaceId ws(*workspace);
  const server::UserId user(*user_arg);
  const server::ApiClient client = server::session_client(*call.state);
  auto list = server::get_access(client, ws);
  if (!list) return base::fail(std::move(list).error());
  auto docs = server::workspace_docs(client, ws);
  if (!docs) return base::fail(std::move(docs).error());

  const std::vector<std::string> keys = access::base_scope_keys(*docs);
  const access::ParentMap parents = access::parent_map(list->parents);
  const std::vector<access::GrantChange> changes =
      access::grant_changes(access::grant_set(*list, user), parents, keys, *scope, *allowed);
  // One at a time, in order: each works on what the ones before left. A failure keeps what was
  // sent and stops the rest.
  for (const access::GrantChange& change : changes) {
    auto sent = server::put_grant(client, ws, user, change.entry, change.allowed);
    if (!sent) return base::fail(std::move(sent).error());
  }

  const std::string who = member_email(client, ws, user);
  const std::string text = (*allowed ? "Allowed " : "Stopped allowing ") + who + " on " + *label;
  log_activity(services, *call.state, "access", text, *workspace, access::scope_key_id(*scope));
  emit_access_changed(*call.state);
  return std::string("null");
}

}  // namespace

void add_access_edit_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("save_role", {[services](Call& call) { return save_role(call, *services); }});
  dispatcher.add("delete_role", {delete_role});
  dispatcher.add("set_member_role", {set_member_role});
  dispatcher.add("set_override",
                 {[services](Call& call) { return set_override(call, *services); }});
  dispatcher.add("set_access", {[services](Call& call) { return set_access(call, *services); }});
}

}  // namespace montaro::commands::detail
