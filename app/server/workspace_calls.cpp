// Workspaces, their members, their roles and their access settings.

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/keys/labels.hpp"
#include "app/keys/primitives.hpp"
#include "app/keys/workspace_crypto.hpp"
#include "app/server/calls.hpp"
#include "app/server/detail/call_helpers.hpp"
#include "app/server/detail/seal_with_key.hpp"

namespace montaro::server {

namespace {

using detail::send_dropping_reply;
using detail::workspace_path;

struct RoleIdBody {
  RoleId role_id;
};
constexpr auto json_record(const RoleIdBody*) {
  return json::record<RoleIdBody>("RoleIdBody", json::field("role_id", &RoleIdBody::role_id));
}

keys::SealOutcome seal_name(keys::KeyCache& held, WorkspaceId workspace,
                            std::string_view plain_name) {
  const std::string associated = keys::labels::workspace_name_label(workspace);
  return keys::seal_ws_text(held, workspace, plain_name, keys::as_bytes(associated));
}

}  // namespace

base::Result<std::vector<Workspace>> workspaces_with_names(const ApiClient& client) {
  auto workspaces = get_workspaces(client);
  if (!workspaces) return base::fail(std::move(workspaces).error());
  keys::KeyCache& held = app_services(client).keys;
  for (Workspace& workspace : *workspaces) {
    workspace.name = keys::open_ws_name(held, workspace.id, workspace.name);
  }
  return workspaces;
}

base::Result<Workspace> put_workspace(const ApiClient& client, WorkspaceId workspace,
                                      std::string_view name) {
  return api_send<Workspace>(client, Method::put, workspace_path(workspace),
                             NameBody{std::string(name)});
}

base::Result<Workspace> set_workspace_name(const ApiClient& client, WorkspaceId workspace,
                                           std::string_view plain_name, core::AppState* state) {
  keys::KeyCache& held = app_services(client).keys;
  auto sealed = detail::seal_fetching_key(client, workspace, state,
                                          [&] { return seal_name(held, workspace, plain_name); });
  if (!sealed) return base::fail(std::move(sealed).error());
  const bool plain = sealed->kind == keys::SealOutcome::Kind::unsealed;
  auto stored = put_workspace(client, workspace, plain ? plain_name : sealed->text);
  if (!stored) return base::fail(std::move(stored).error());
  stored->name = std::string(plain_name);
  return stored;
}

base::Status delete_ws(const ApiClient& client, WorkspaceId workspace) {
  return send_dropping_reply(client, Method::delete_, workspace_path(workspace));
}

base::Status delete_ws_member(const ApiClient& client, WorkspaceId workspace, UserId user) {
  return send_dropping_reply(client, Method::delete_,
                             workspace_path(workspace, "/members/" + std::to_string(user.value)));
}

base::Status put_member_role(const ApiClient& client, WorkspaceId workspace, UserId user,
                             RoleId role) {
  return send_dropping_reply(
      client, Method::put,
      workspace_path(workspace, "/members/" + std::to_string(user.value) + "/role"),
      RoleIdBody{role});
}

base::Result<PermRole> post_ws_role(const ApiClient& client, WorkspaceId workspace,
                                    std::string_view name, std::uint32_t perms) {
  return api_send<PermRole>(client, Method::post, workspace_path(workspace, "/roles"),
                            RoleBody{std::string(name), perms});
}

base::Result<PermRole> put_ws_role(const ApiClient& client, WorkspaceId workspace, RoleId role,
                                   std::string_view name, std::uint32_t perms) {
  return api_send<PermRole>(client, Method::put,
                            workspace_path(workspace, "/roles/" + std::to_string(role.value)),
                            RoleBody{std::string(name), perms});
}

base::Status delete_ws_role(const ApiClient& client, WorkspaceId workspace, RoleId role) {
  return send_dropping_reply(client, Method::delete_,
                             workspace_path(workspace, "/roles/" + std::to_string(role.value)));
}

base::Result<AccessList> get_access(const ApiClient& client, WorkspaceId workspace) {
  return api_send<AccessList>(client, Method::get, workspace_path(workspace, "/access"));
}

base::Status put_grant(const ApiClient& client, WorkspaceId workspace, UserId user,
                       std::string_view scope, bool allowed) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/access/grants"),
                             GrantBody{user, std::string(scope), allowed});
}

base::Status put_scope_parent(const ApiClient& client, WorkspaceId workspace,
                              std::string_view scope, const std::optional<std::string>& parent) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/access/parents"),
                             ParentBody{std::string(scope), parent});
}

base::Status put_override(const ApiClient& client, WorkspaceId workspace, const Override& change) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/overrides"), change);
}

}  // namespace montaro::server
