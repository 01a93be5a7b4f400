// The calls that carry key material and invitations. They only move the texts their callers made.

#include "app/server/calls.hpp"
#include "app/server/detail/call_helpers.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::server {

namespace {

using detail::send_dropping_reply;
using detail::workspace_path;

// Body of the join call, put_key_join below. The one field is required, so an empty proof is still
// sent, as {"proof":""}.
struct ProofBody {
  std::string proof;
};
constexpr auto json_record(const ProofBody*) {
  return json::record<ProofBody>("ProofBody", json::field("proof", &ProofBody::proof));
}

// "/v1/me/invites/{id}/{action}" with the id as one segment.
base::Result<std::string> my_invite_path(std::string_view invite_id, std::string_view action) {
  // A text that id_path_segment refuses returns its error here, so neither accept nor decline
  // sends a request for it. The action is joined as given and must already be fit for a path.
  MONTARO_TRY(auto segment, id_path_segment(invite_id));
  return "/v1/me/invites/" + segment + "/" + std::string(action);
}

}  // namespace

base::Status put_my_keys(const ApiClient& client, const MyKeysUpload& upload) {
  return send_dropping_reply(client, Method::put, "/v1/me/keys", upload);
}

base::Status put_recovery_backup(const ApiClient& client, std::string_view backup) {
  // SealedBody owns its text, so the view is copied and the caller's buffer is not needed by the
  // body.
  return send_dropping_reply(client, Method::put, "/v1/me/keys/recovery",
                             SealedBody{std::string(backup)});
}

base::Result<WsKeys> get_workspace_keys(const ApiClient& client, WorkspaceId workspace) {
  // A reply without "members" still reads, as an empty list; "epoch" and "mine" must be there.
  return api_send<WsKeys>(client, Method::get, workspace_path(workspace, "/keys"));
}

base::Status put_workspace_keys(const ApiClient& client, WorkspaceId workspace,
                                const WsKeysUpload& upload) {
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/keys"), upload);
}

base::Status put_key_join(const ApiClient& client, WorkspaceId workspace, std::string_view proof) {
  // Only success or failure comes back; what the service answers is dropped.
  return send_dropping_reply(client, Method::put, workspace_path(workspace, "/keys/join"),
                             ProofBody{std::string(proof)});
}

base::Result<Invite> post_invite(const ApiClient& client, WorkspaceId workspace,
                                 const std::vector<std::string>& scopes,
                                 std::optional<RoleId> role) {
  // The two nullopt values are email and proof, whose keys are then left out of the body. A
  // missing role is still written: scopes {"ws"} alone gives {"scopes":["ws"],"role_id":null}.
  return api_send<Invite>(client, Method::post, workspace_path(workspace, "/invites"),
                          NewInvite{scopes, role, std::nullopt, std::nullopt});
}

base::Result<Invite> post_email_invite(const ApiClient& client, WorkspaceId workspace,
                                       std::string_view email,
                                       const std::vector<std::string>& scopes,
                                       std::optional<RoleId> role,
                                       const std::optional<std::string>& proof) {
  // Only the address is trimmed; scopes and proof go out exactly as given. The email key is always
  // written here, even when trimming leaves an empty text, because only nullopt is skipped.
  NewInvite body{scopes, role, std::string(base::trim_white_space(email)), proof};
  return api_send<Invite>(client, Method::post, workspace_path(workspace, "/invites"), body);
}

base::Result<std::vector<PendingInvite>> get_my_invites(const ApiClient& client) {
  return api_send<std::vector<PendingInvite>>(client, Method::get, "/v1/me/invites");
}

base::Result<Workspace> post_invite_accept(const ApiClient& client, std::string_view invite_id) {
  MONTARO_TRY(auto path, my_invite_path(invite_id, "accept"));
  // Sent without a body; the reply is read as the workspace, while declining below yields a status
  // only.
  return api_send<Workspace>(client, Method::post, path);
}

base::Status post_invite_decline(const ApiClient& client, std::string_view invite_id) {
  MONTARO_TRY(auto path, my_invite_path(invite_id, "decline"));
  return send_dropping_reply(client, Method::post, path);
}

base::Result<std::vector<SentInvite>> get_sent_invites(const ApiClient& client,
                                                       WorkspaceId workspace) {
  return api_send<std::vector<SentInvite>>(client, Method::get,
                                           workspace_path(workspace, "/invites/sent"));
}

base::Status delete_sent_invite(const ApiClient& client, WorkspaceId workspace,
                                std::string_view invite_id) {
  // The id is turned into one segment before the path is joined, so a refused id ends the call
  // before anything is sent.
  MONTARO_TRY(auto segment, id_path_segment(invite_id));
  return send_dropping_reply(client, Method::delete_,
                             workspace_path(workspace, "/invites/sent/" + segment));
}

base::Result<Workspace> post_code_accept(const ApiClient& client, std::string_view code) {
  // An invitation code goes through the same segment check as an id, but its path is not under
  // /v1/me.
  MONTARO_TRY(auto segment, id_path_segment(code));
  return api_send<Workspace>(client, Method::post, "/v1/invites/" + segment + "/accept");
}

}  // namespace montaro::server
