// Workspaces, their members, their roles and their access settings, as the service stores them.

#include "app/server/calls.hpp"
#include "app/server/detail/call_helpers.hpp"
#include "app/server/request_error.hpp"
#include "base/try.hpp"

namespace montaro::server {

namespace {

using detail::send_dropping_reply;
using detail::workspace_path;

// Carries just the role, because the path already names the workspace and the member.
struct RoleIdBody {
  RoleId role_id;
};
constexpr auto json_record(const RoleIdBody*) {
  return json::record<RoleIdBody>("RoleIdBody", json::field("role_id", &RoleIdBody::role_id));
}

}  // namespace

// The name is the only thing sent; the returned Workspace is decoded from the service's reply.
base::Result<Workspace> put_workspace(const ApiClient& client, WorkspaceId workspace,
                                      std::string_view name) {
  return api_send<Workspace>(client, Method::put, workspace_path(workspace),
                             NameBody{std::string(name)});
}

// A service from before workspace deletion answers its path with 405 as well as 404: both without
// an error body mean the endpoint is missing.
base::Status delete_ws(const ApiClient& client, WorkspaceId workspace) {
  // Declared before the exchange so that it lives until the function returns, on the failing paths
  // as well as the good one.
  detail::NotifyAfter notify(client, Method::delete_);
  // Uses the plain exchange because the status has to be looked at before the reply is decoded. A
  // failure of the exchange itself returns here.
  MONTARO_TRY(
      auto reply,
      http_exchange(*client.http, detail::make_request(client, Method::delete_,
                                                       workspace_path(workspace), std::nullopt)));
  // A 405 that does carry an error body is the service's own answer and goes on to the ordinary
  // decoding below.
  if (reply.status == 405 && !read_api_error(reply)) {
    // Keeps the text made from the reply and sets only the code, so callers can test for
    // no_endpoint.
    return base::fail(base::Error(error_from_reply(reply).message(), RequestError::no_endpoint));
  }
  // Accepts any JSON value, since nothing in the reply is used. It comes last because it moves the
  // reply away.
  MONTARO_TRY_VOID(detail::decode_reply<json::Value>(std::move(reply)));
  return {};
}

// The reply's content is dropped, so the caller learns only whether the removal succeeded.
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

// A new role has no id yet, so it is posted to the collection; the PermRole made from the reply is
// what the caller gets back.
base::Result<PermRole> post_ws_role(const ApiClient& client, WorkspaceId workspace,
                                    std::string_view name, std::uint32_t perms) {
  return api_send<PermRole>(client, Method::post, workspace_path(workspace, "/roles"),
                            RoleBody{std::string(name), perms});
}

// Sends name and permissions together, so a caller changing one has to pass the current value of
// the other too.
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

// One call both gives and takes away: allowed travels in the body, and the path stays the same for
// every user and scope.
base::Status put_grant(const ApiClient& client, WorkspaceId workspace, UserId user,
                       std::string_view scope, bool allowed) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/access/grants"),
                             GrantBody{user, std::string(scope), allowed});
}

// An empty parent is passed on in the body as it is, not turned into a different request.
base::Status put_scope_parent(const ApiClient& client, WorkspaceId workspace,
                              std::string_view scope, const std::optional<std::string>& parent) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/access/parents"),
                             ParentBody{std::string(scope), parent});
}

// The record is sent whole as the body, so its JSON form is the request's format.
base::Status put_override(const ApiClient& client, WorkspaceId workspace, const Override& change) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/overrides"), change);
}

}  // namespace montaro::server
