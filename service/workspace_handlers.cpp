// Workspaces: the caller's list, creating one, its members, and joining by invite code.

#include "service/crypto.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Sealed names are longer than the names typed, so the bound leaves room for them.
constexpr std::size_t k_max_name = 4096;
constexpr std::size_t k_invite_code_length = 10;
constexpr std::int64_t k_invite_lifetime_secs = 7 * 24 * 3600;
// No 0/O or 1/I, so a code read aloud or typed is not misread.
constexpr std::string_view k_invite_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

json workspace_json(const WorkspaceView& workspace) {
  return json{{"id", workspace.id.value},
              {"name", workspace.name},
              {"role", workspace.role},
              {"owner_email", workspace.owner_email}};
}

json device_json(const Device& device) {
  return json{{"id", device.id.value}, {"name", device.name}, {"endpoint_id", device.endpoint_id}};
}

core::Failure<ApiFailure> no_such_workspace() {
  return refuse(404, "not_found", "There is no such workspace.");
}

}  // namespace

Checked<WorkspaceView> caller_workspace(Context& context, const Request& request,
                                        const Caller& caller) {
  auto id = parse_id(request.segments.at(2));
  if (!id) return no_such_workspace();
  auto workspace = context.store.workspace(caller.user, WorkspaceId{*id});
  if (!workspace) return no_such_workspace();
  return std::move(*workspace);
}

Answer list_workspaces(Context& context, const Request&, const Caller& caller) {
  json list = json::array();
  for (const WorkspaceView& workspace : context.store.workspaces(caller.user)) {
    list.push_back(workspace_json(workspace));
  }
  return list;
}

Answer create_workspace(Context& context, const Request& request, const Caller& caller) {
  auto body = read_body(request.body);
  if (!body) return core::fail(std::move(body).error());
  auto name = text_field(**body, "name", k_max_name);
  if (!name) return core::fail(std::move(name).error());
  if (name->find_first_not_of(" \t\r\n") == std::string::npos) {
    return refuse(400, "bad_request", "A workspace needs a name.");
  }
  WorkspaceId id = context.store.create_workspace(caller.user, *name);
  context.feed.note_workspaces_changed(std::span(&caller.user, 1));
  return workspace_json(*context.store.workspace(caller.user, id));
}

Answer list_members(Context& context, const Request& request, const Caller& caller) {
  auto workspace = caller_workspace(context, request, caller);
  if (!workspace) return core::fail(std::move(workspace).error());
  json list = json::array();
  for (const MemberView& member : context.store.members(workspace->id)) {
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

Answer create_invite(Context& context, const Request& request, const Caller& caller) {
  auto workspace = caller_workspace(context, request, caller);
  if (!workspace) return core::fail(std::move(workspace).error());
  if (workspace->role != "owner") {
    return refuse(403, "forbidden", "Only the workspace's owner can invite people.");
  }
  auto body = read_body(request.body);
  if (!body) return core::fail(std::move(body).error());
  const json& object = **body;
  json scopes = json::array();
  if (auto found = object.find("scopes"); found != object.end() && !found->is_null()) {
    if (!found->is_array()) return refuse(400, "bad_request", "`scopes` must be a list of texts.");
    for (const json& scope : *found) {
      if (!scope.is_string())
        return refuse(400, "bad_request", "`scopes` must be a list of texts.");
      scopes.push_back(scope);
    }
  }
  std::optional<std::int64_t> role_id;
  if (auto found = object.find("role_id"); found != object.end() && !found->is_null()) {
    if (!found->is_number_integer())
      return refuse(400, "bad_request", "`role_id` must be a number.");
    role_id = found->get<std::int64_t>();
  }
  if (object.contains("email")) {
    return refuse(400, "bad_request", "This service sends no invitations by e-mail.");
  }
  std::string code = random_from(k_invite_alphabet, k_invite_code_length);
  std::int64_t expires_at = context.now() + k_invite_lifetime_secs;
  context.store.add_invite(code, workspace->id, role_id, expires_at);
  context.feed.note_workspace_change(workspace->id);
  return json{{"code", code},
              {"expires_at", expires_at},
              {"scopes", std::move(scopes)},
              {"role_id", role_id ? json(*role_id) : json(nullptr)},
              {"registered", nullptr}};
}

Answer accept_invite(Context& context, const Request& request, const Caller& caller) {
  auto invite = context.store.invite(request.segments.at(2));
  if (!invite || invite->expires_at <= context.now()) {
    return refuse(404, "not_found", "That invite code isn't valid any more.");
  }
  // Accepting twice, or as a member already, leaves the membership as it is.
  context.store.add_member(invite->workspace, caller.user, invite->role_id);
  context.feed.note_workspace_change(invite->workspace);
  context.feed.note_workspaces_changed(std::span(&caller.user, 1));
  return workspace_json(*context.store.workspace(caller.user, invite->workspace));
}

}  // namespace montaro::service::detail
