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

// Passes, or the failure to answer.
using Check = core::Expected<void, ApiFailure>;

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

Answer list_workspaces(Context& context, const Request& request, const Caller& caller);
Answer create_workspace(Context& context, const Request& request, const Caller& caller);
Answer list_members(Context& context, const Request& request, const Caller& caller);
Answer create_invite(Context& context, const Request& request, const Caller& caller);
Answer accept_invite(Context& context, const Request& request, const Caller& caller);

Answer list_docs(Context& context, const Request& request, const Caller& caller);
Answer get_doc(Context& context, const Request& request, const Caller& caller);
Answer put_doc(Context& context, const Request& request, const Caller& caller);
Answer delete_doc(Context& context, const Request& request, const Caller& caller);
Answer list_transcript_docs(Context& context, const Request& request, const Caller& caller);
Answer list_review_docs(Context& context, const Request& request, const Caller& caller);
Answer get_user_doc(Context& context, const Request& request, const Caller& caller);
Answer put_user_doc(Context& context, const Request& request, const Caller& caller);

// The workspace of the path's third segment, when the caller is one of its members; else the
// same 404 as for a workspace that doesn't exist, so a non-member learns nothing of it.
Checked<WorkspaceView> caller_workspace(Context& context, const Request& request,
                                        const Caller& caller);

// An id from a path segment: decimal, optionally negative, no leading zeros or anything else.
std::optional<std::int64_t> parse_id(const std::string& text);

// The `User` record: id, email, name and avatar (null when none).
nlohmann::json user_json(const User& user);
// The `TotpSetup` record for a new pending secret of the account.
nlohmann::json begin_totp_setup(Context& context, const User& user);

// Refuses when the address has had too many wrong codes within the window.
Check check_not_locked(Context& context, const std::string& email);
// Counts a wrong code and answers the failure to send.
ApiFailure wrong_code(Context& context, const std::string& email, ApiFailure failure);

}  // namespace montaro::service::detail
