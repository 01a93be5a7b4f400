#include "app/server/calls.hpp"

namespace montaro::server {

namespace {

std::string workspace_path(WorkspaceId workspace, std::string_view rest) {
  return "/v1/workspaces/" + std::to_string(workspace.value) + std::string(rest);
}

}  // namespace

core::Result<Health> get_health(const ApiClient& client) {
  return api_send<Health>(client, Method::get, "/v1/health");
}

core::Result<std::uint64_t> auth_start(const ApiClient& client, std::string_view email) {
  auto started = api_send<AuthStarted>(client, Method::post, "/v1/auth/start",
                                       AuthStartBody{std::string(email)});
  if (!started) return core::fail(std::move(started).error());
  return started->expires_in_secs;
}

core::Result<Session> auth_verify(const ApiClient& client, const VerifyBody& body) {
  return api_send<Session>(client, Method::post, "/v1/auth/verify", body);
}

core::Status auth_logout(const ApiClient& client) {
  auto reply = api_send<json::Value>(client, Method::post, "/v1/auth/logout");
  if (!reply) return core::fail(std::move(reply).error());
  return {};
}

core::Result<std::vector<Workspace>> get_workspaces(const ApiClient& client) {
  return api_send<std::vector<Workspace>>(client, Method::get, "/v1/workspaces");
}

core::Result<Workspace> post_workspace(const ApiClient& client, std::string_view name) {
  return api_send<Workspace>(client, Method::post, "/v1/workspaces", NameBody{std::string(name)});
}

core::Result<std::vector<Member>> get_members(const ApiClient& client, WorkspaceId workspace) {
  return api_send<std::vector<Member>>(client, Method::get, workspace_path(workspace, "/members"));
}

core::Result<Workspace> accept_invite_code(const ApiClient& client, std::string_view code) {
  return api_send<Workspace>(client, Method::post, "/v1/invites/" + path_segment(code) + "/accept");
}

core::Result<Me> get_me(const ApiClient& client) {
  return api_send<Me>(client, Method::get, "/v1/me");
}

core::Result<MyKeys> get_my_keys(const ApiClient& client) {
  return api_send<MyKeys>(client, Method::get, "/v1/me/keys");
}

}  // namespace montaro::server
