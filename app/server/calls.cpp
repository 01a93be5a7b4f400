/*
 * Turns sign-in, health, workspace, member and account endpoints into typed calls. Each function
 * pairs a method with a path and, where needed, a body record, then hands them to `api_send`,
 * whose template argument names the record the reply is read into. Nothing is kept between calls:
 * the client comes in by reference each time, and failures come back in the returned `Result` or
 * `Status`.
 */
#include "app/server/calls.hpp"

#include "app/server/detail/call_helpers.hpp"
#include "base/try.hpp"

namespace montaro::server {

using detail::send_dropping_reply;
using detail::workspace_path;

base::Result<Health> get_health(const ApiClient& client) {
  return api_send<Health>(client, Method::get, "/v1/health");
}

base::Result<std::uint64_t> auth_start(const ApiClient& client, std::string_view email) {
  // A failed request returns here with its error, so the field below is read only from a decoded
  // reply.
  MONTARO_TRY(auto started, api_send<AuthStarted>(client, Method::post, "/v1/auth/start",
                                                  AuthStartBody{std::string(email)}));
  return started.expires_in_secs;
}

base::Result<Session> auth_verify(const ApiClient& client, const VerifyBody& body) {
  return api_send<Session>(client, Method::post, "/v1/auth/verify", body);
}

base::Status auth_logout(const ApiClient& client) {
  return send_dropping_reply(client, Method::post, "/v1/auth/logout");
}

base::Result<std::vector<Workspace>> get_workspaces(const ApiClient& client) {
  return api_send<std::vector<Workspace>>(client, Method::get, "/v1/workspaces");
}

base::Result<Workspace> post_workspace(const ApiClient& client, std::string_view name) {
  return api_send<Workspace>(client, Method::post, "/v1/workspaces", NameBody{std::string(name)});
}

base::Result<std::vector<Member>> get_members(const ApiClient& client, WorkspaceId workspace) {
  return api_send<std::vector<Member>>(client, Method::get, workspace_path(workspace, "/members"));
}

base::Result<Me> get_me(const ApiClient& client) {
  return api_send<Me>(client, Method::get, "/v1/me");
}

base::Result<MyKeys> get_my_keys(const ApiClient& client) {
  return api_send<MyKeys>(client, Method::get, "/v1/me/keys");
}

}  // namespace montaro::server
