#pragma once
// The service's endpoints as calls, one function per endpoint over `api_send`. Path segments
// that come from users are percent-encoded here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/error.hpp"
#include "app/server/api.hpp"
#include "app/server/documents.hpp"
#include "app/server/records.hpp"

namespace montaro::server {

// GET /v1/health, with or without a session token.
core::Result<Health> get_health(const ApiClient& client);

// POST /v1/auth/start: the service e-mails a code; answers how long it stays valid, in seconds.
core::Result<std::uint64_t> auth_start(const ApiClient& client, std::string_view email);

// POST /v1/auth/verify.
core::Result<Session> auth_verify(const ApiClient& client, const VerifyBody& body);

// POST /v1/auth/logout; the reply's content is of no interest.
core::Status auth_logout(const ApiClient& client);

// GET /v1/workspaces: the user's workspaces in the service's order, names as stored (sealed).
core::Result<std::vector<Workspace>> get_workspaces(const ApiClient& client);

// POST /v1/workspaces with the name as given.
core::Result<Workspace> post_workspace(const ApiClient& client, std::string_view name);

// GET /v1/workspaces/{ws}/members.
core::Result<std::vector<Member>> get_members(const ApiClient& client, WorkspaceId workspace);

// POST /v1/invites/{code}/accept without a body: the joined workspace.
core::Result<Workspace> accept_invite_code(const ApiClient& client, std::string_view code);

// GET /v1/me: the account, this session's PC and all the account's PCs.
core::Result<Me> get_me(const ApiClient& client);

// GET /v1/me/keys.
core::Result<MyKeys> get_my_keys(const ApiClient& client);

// Two-factor sign-in (totp_calls.cpp). The secret, the URI and the codes are the service's and
// pass through as they are.

// POST /v1/auth/totp with {"email", "code"}: a set-up begun during sign-in, before any session.
core::Result<TotpSetup> auth_totp(const ApiClient& client, std::string_view email,
                                  std::string_view code);

// POST /v1/me/totp/start: {"code"} when a code is given, no body otherwise.
core::Result<TotpSetup> post_totp_start(const ApiClient& client,
                                        const std::optional<std::string>& code);

// POST /v1/me/totp/confirm with {"code"}.
core::Result<TotpOn> post_totp_confirm(const ApiClient& client, std::string_view code);

}  // namespace montaro::server
