#pragma once
// The service's endpoints as calls, one function per endpoint over `api_send`. Path segments
// that come from users are percent-encoded here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::server {

// GET /v1/health, with or without a session token.
base::Result<Health> get_health(const ApiClient& client);

// POST /v1/auth/start: the service e-mails a code; answers how long it stays valid, in seconds.
base::Result<std::uint64_t> auth_start(const ApiClient& client, std::string_view email);

// POST /v1/auth/verify.
base::Result<Session> auth_verify(const ApiClient& client, const VerifyBody& body);

// POST /v1/auth/logout; the reply's content is of no interest.
base::Status auth_logout(const ApiClient& client);

// GET /v1/workspaces: the user's workspaces in the service's order, names as stored (sealed).
base::Result<std::vector<Workspace>> get_workspaces(const ApiClient& client);

// POST /v1/workspaces with the name as given.
base::Result<Workspace> post_workspace(const ApiClient& client, std::string_view name);

// GET /v1/workspaces/{ws}/members.
base::Result<std::vector<Member>> get_members(const ApiClient& client, WorkspaceId workspace);

// GET /v1/me: the account, this session's PC and all the account's PCs.
base::Result<Me> get_me(const ApiClient& client);

// GET /v1/me/keys.
base::Result<MyKeys> get_my_keys(const ApiClient& client);

// Two-factor sign-in (totp_calls.cpp). The secret, the URI and the codes are the service's and
// pass through as they are.

// POST /v1/auth/totp with {"email", "code"}: a set-up begun during sign-in, before any session.
base::Result<TotpSetup> auth_totp(const ApiClient& client, std::string_view email,
                                  std::string_view code);

// POST /v1/me/totp/start: {"code"} when a code is given, no body otherwise.
base::Result<TotpSetup> post_totp_start(const ApiClient& client,
                                        const std::optional<std::string>& code);

// POST /v1/me/totp/confirm with {"code"}.
base::Result<TotpOn> post_totp_confirm(const ApiClient& client, std::string_view code);
// An invite id, invite code or document id as exactly one path segment: percent-encoded, with
// letters, digits, "-", ".", "_", "~" and ":" kept. Empty, "." and ".." are refused, so no id can
// address another endpoint.
base::Result<std::string> id_path_segment(std::string_view id);

// --- workspaces, members, roles and access (workspace_calls.cpp) --------------------------------

// PUT /v1/workspaces/{ws}: stores the name text unchanged (the caller has sealed it).
base::Result<Workspace> put_workspace(const ApiClient& client, WorkspaceId workspace,
                                      std::string_view name);

// DELETE /v1/workspaces/{ws}.
base::Status delete_ws(const ApiClient& client, WorkspaceId workspace);

// DELETE /v1/workspaces/{ws}/members/{user}.
base::Status delete_ws_member(const ApiClient& client, WorkspaceId workspace, UserId user);

// PUT /v1/workspaces/{ws}/members/{user}/role with {"role_id"}.
base::Status put_member_role(const ApiClient& client, WorkspaceId workspace, UserId user,
                             RoleId role);

// POST /v1/workspaces/{ws}/roles: a new role with its permission bits.
base::Result<PermRole> post_ws_role(const ApiClient& client, WorkspaceId workspace,
                                    std::string_view name, std::uint32_t perms);

// PUT /v1/workspaces/{ws}/roles/{role}: renames the role and sets its bits.
base::Result<PermRole> put_ws_role(const ApiClient& client, WorkspaceId workspace, RoleId role,
                                   std::string_view name, std::uint32_t perms);

// DELETE /v1/workspaces/{ws}/roles/{role}.
base::Status delete_ws_role(const ApiClient& client, WorkspaceId workspace, RoleId role);

// GET /v1/workspaces/{ws}/access.
base::Result<AccessList> get_access(const ApiClient& client, WorkspaceId workspace);

// PUT /v1/workspaces/{ws}/access/grants: allows (or stops allowing) one person one scope key.
base::Status put_grant(const ApiClient& client, WorkspaceId workspace, UserId user,
                       std::string_view scope, bool allowed);

// PUT /v1/workspaces/{ws}/access/parents; no parent is sent as null.
base::Status put_scope_parent(const ApiClient& client, WorkspaceId workspace,
                              std::string_view scope, const std::optional<std::string>& parent);

// PUT /v1/workspaces/{ws}/overrides; an absent role or person is sent as null.
base::Status put_override(const ApiClient& client, WorkspaceId workspace, const Override& change);

// --- keys and invitations (key_calls.cpp) -----------------------------------------------------

// PUT /v1/me/keys.
base::Status put_my_keys(const ApiClient& client, const MyKeysUpload& upload);

// PUT /v1/me/keys/recovery: replaces the account's recovery backup.
base::Status put_recovery_backup(const ApiClient& client, std::string_view backup);

// GET /v1/workspaces/{ws}/keys.
base::Result<WsKeys> get_workspace_keys(const ApiClient& client, WorkspaceId workspace);

// PUT /v1/workspaces/{ws}/keys.
base::Status put_workspace_keys(const ApiClient& client, WorkspaceId workspace,
                                const WsKeysUpload& upload);

// PUT /v1/workspaces/{ws}/keys/join: the proof with which a new member claims the keys.
base::Status put_key_join(const ApiClient& client, WorkspaceId workspace, std::string_view proof);

// POST /v1/workspaces/{ws}/invites: an invite code, without address or proof.
base::Result<Invite> post_invite(const ApiClient& client, WorkspaceId workspace,
                                 const std::vector<std::string>& scopes,
                                 std::optional<RoleId> role);

// POST /v1/workspaces/{ws}/invites for an address, which is sent without white space at its ends;
// without a proof the body has no "proof" key.
base::Result<Invite> post_email_invite(const ApiClient& client, WorkspaceId workspace,
                                       std::string_view email,
                                       const std::vector<std::string>& scopes,
                                       std::optional<RoleId> role,
                                       const std::optional<std::string>& proof);

// GET /v1/me/invites: the e-mail invitations waiting for the signed-in user.
base::Result<std::vector<PendingInvite>> get_my_invites(const ApiClient& client);

// POST /v1/me/invites/{id}/accept: the joined workspace.
base::Result<Workspace> post_invite_accept(const ApiClient& client, std::string_view invite_id);

// POST /v1/me/invites/{id}/decline.
base::Status post_invite_decline(const ApiClient& client, std::string_view invite_id);

// GET /v1/workspaces/{ws}/invites/sent.
base::Result<std::vector<SentInvite>> get_sent_invites(const ApiClient& client,
                                                       WorkspaceId workspace);

// DELETE /v1/workspaces/{ws}/invites/sent/{id}.
base::Status delete_sent_invite(const ApiClient& client, WorkspaceId workspace,
                                std::string_view invite_id);

// POST /v1/invites/{code}/accept without a body: the joined workspace.
base::Result<Workspace> post_code_accept(const ApiClient& client, std::string_view code);

// --- the account, its PCs, people and the service (account_calls.cpp) ---------------------------

// GET /v1/me/delete: what deleting the account would remove.
base::Result<DeletePreview> get_delete_preview(const ApiClient& client);

// POST /v1/me/delete, confirmed by the e-mailed code and, when given, the two-factor code.
base::Result<AccountDeleted> post_delete_me(const ApiClient& client, std::string_view code,
                                            const std::optional<std::string>& totp);

// PUT /v1/me/devices/{device}/key: a PC's device public key.
base::Status put_device_key(const ApiClient& client, DeviceId device, std::string_view public_key);

// PUT /v1/me/devices/{device}/copy: the user key sealed to that PC, sent unchanged.
base::Status put_device_copy(const ApiClient& client, DeviceId device, std::string_view sealed);

// POST /v1/me/devices/{device}/signout.
base::Status post_device_signout(const ApiClient& client, DeviceId device);

// GET /v1/relays.
base::Result<Relays> get_relays(const ApiClient& client);

// GET /v1/people: the people of the user's workspaces.
base::Result<std::vector<User>> get_people(const ApiClient& client);

// GET /v1/users/{user}/avatar.
base::Result<Avatar> get_avatar(const ApiClient& client, UserId user);

// PUT /v1/me/profile; an absent name or picture is sent as null.
base::Result<User> put_profile(const ApiClient& client, const std::optional<std::string>& name,
                               const std::optional<std::string>& avatar, bool clear_avatar);

}  // namespace montaro::server
