#pragma once
// The endpoint handlers and what they share. Each runs inside the request's transaction.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "service/detail/api.hpp"

namespace montaro::service::detail {

// Rate limits count per e-mail address over this window.
inline constexpr std::int64_t k_limit_window_secs = 900;
inline constexpr int k_max_code_requests = 5;
inline constexpr int k_max_wrong_codes = 5;
// The longest e-mailed code and scope a body may carry.
inline constexpr std::size_t k_max_code = 64;
inline constexpr std::size_t k_max_scope = 512;
inline constexpr std::size_t k_max_email = 254;
inline constexpr std::size_t k_max_name = 256;

// Passes, or the failure to answer.
using Check = base::Expected<void, ApiFailure>;

using Handler = Answer (*)(Context&, const Request&, const Caller&);

Answer health(Context& context, const Request& request, const Caller& caller);
Answer auth_start(Context& context, const Request& request, const Caller& caller);
Answer auth_verify(Context& context, const Request& request, const Caller& caller);
Answer auth_totp(Context& context, const Request& request, const Caller& caller);
Answer auth_logout(Context& context, const Request& request, const Caller& caller);
Answer get_me(Context& context, const Request& request, const Caller& caller);
Answer device_signout(Context& context, const Request& request, const Caller& caller);
Answer totp_start(Context& context, const Request& request, const Caller& caller);
Answer totp_confirm(Context& context, const Request& request, const Caller& caller);
Answer delete_preview(Context& context, const Request& request, const Caller& caller);
Answer delete_me(Context& context, const Request& request, const Caller& caller);

Answer list_workspaces(Context& context, const Request& request, const Caller& caller);
Answer create_workspace(Context& context, const Request& request, const Caller& caller);
Answer rename_workspace(Context& context, const Request& request, const Caller& caller);
Answer delete_workspace(Context& context, const Request& request, const Caller& caller);
Answer list_members(Context& context, const Request& request, const Caller& caller);

// member_handlers.cpp
Answer remove_member(Context& context, const Request& request, const Caller& caller);
Answer set_member_role(Context& context, const Request& request, const Caller& caller);
Answer create_role(Context& context, const Request& request, const Caller& caller);
Answer change_role(Context& context, const Request& request, const Caller& caller);
Answer delete_role(Context& context, const Request& request, const Caller& caller);

// access_handlers.cpp
Answer get_access(Context& context, const Request& request, const Caller& caller);
Answer put_grant(Context& context, const Request& request, const Caller& caller);
Answer put_scope_parent(Context& context, const Request& request, const Caller& caller);
Answer put_override(Context& context, const Request& request, const Caller& caller);

// key_handlers.cpp
Answer get_my_keys(Context& context, const Request& request, const Caller& caller);
Answer put_my_keys(Context& context, const Request& request, const Caller& caller);
Answer put_recovery(Context& context, const Request& request, const Caller& caller);
Answer put_device_key(Context& context, const Request& request, const Caller& caller);
Answer put_device_copy(Context& context, const Request& request, const Caller& caller);
Answer get_workspace_keys(Context& context, const Request& request, const Caller& caller);
Answer put_workspace_keys(Context& context, const Request& request, const Caller& caller);
Answer put_key_join(Context& context, const Request& request, const Caller& caller);

// invite_handlers.cpp
Answer create_invite(Context& context, const Request& request, const Caller& caller);
Answer accept_invite(Context& context, const Request& request, const Caller& caller);
Answer my_invites(Context& context, const Request& request, const Caller& caller);
Answer accept_email_invite(Context& context, const Request& request, const Caller& caller);
Answer decline_email_invite(Context& context, const Request& request, const Caller& caller);
Answer sent_invites(Context& context, const Request& request, const Caller& caller);
Answer cancel_sent_invite(Context& context, const Request& request, const Caller& caller);

// people_handlers.cpp
Answer people(Context& context, const Request& request, const Caller& caller);
Answer avatar(Context& context, const Request& request, const Caller& caller);
Answer put_profile(Context& context, const Request& request, const Caller& caller);
Answer relays(Context& context, const Request& request, const Caller& caller);

// The `Workspace` record as the given member sees it, and a `Device`.
nlohmann::json workspace_json(const WorkspaceView& workspace);
nlohmann::json device_json(const Device& device);
// The workspace of the path's third segment when the caller is one of its members; any other
// workspace is answered as one that does not exist (404).
Checked<WorkspaceView> member_workspace(Context& context, const Request& request,
                                        const Caller& caller);
// The same, refused with 403 unless the caller created the workspace.
Checked<WorkspaceView> owner_workspace(Context& context, const Request& request,
                                       const Caller& caller);
// Everyone who is a member now.
std::vector<UserId> member_ids(Context& context, WorkspaceId workspace);
// Tells the feed of a change to the user that every member of the user's workspaces sees (a name
// or a picture), and the user's own PCs.
void note_seen_by_members(Context& context, UserId user);
// Whether the user is a member of the workspace.
bool is_member(Context& context, WorkspaceId workspace, UserId user);

Answer list_docs(Context& context, const Request& request, const Caller& caller);
Answer get_doc(Context& context, const Request& request, const Caller& caller);
Answer put_doc(Context& context, const Request& request, const Caller& caller);
Answer delete_doc(Context& context, const Request& request, const Caller& caller);
Answer list_transcript_docs(Context& context, const Request& request, const Caller& caller);
Answer list_review_docs(Context& context, const Request& request, const Caller& caller);
Answer get_user_doc(Context& context, const Request& request, const Caller& caller);
Answer put_user_doc(Context& context, const Request& request, const Caller& caller);

// An id from a path segment: decimal, optionally negative, no leading zeros or anything else.
std::optional<std::int64_t> parse_id(const std::string& text);

// The `User` record: id, email, name and avatar (null when none).
nlohmann::json user_json(const User& user);
// The `TotpSetup` record for a new pending secret of the account.
nlohmann::json begin_totp_setup(Context& context, const User& user);

// Checks the e-mailed code of the address without using it up.
Check check_email_code(Context& context, const std::string& email, const std::string& code);
// Refuses when the address has had too many wrong codes within the window.
Check check_not_locked(Context& context, const std::string& email);
// Counts a wrong code and answers the failure to send.
ApiFailure wrong_code(Context& context, const std::string& email, ApiFailure failure);

}  // namespace montaro::service::detail
