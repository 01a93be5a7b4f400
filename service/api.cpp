/*
 * Turns an HTTP request into a call to one handler and the handler's answer into a JSON reply. A
 * request passes through twice: admit_body sees only its head and settles how large a body may be,
 * then handle_request takes the complete request, authenticates the caller if the route asks for
 * it and runs the handler inside a database transaction. Both find their route through endpoint,
 * so size limits, sign-in rules and switched-off endpoints agree in the two passes. The route
 * table is the one place where these are declared.
 */
#include <iostream>

#include "base/try.hpp"
#include "service/crypto.hpp"
#include "service/detail/api.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Body caps: what the largest real request of each kind needs, with room.
constexpr std::uint64_t k_record_body = 64 * 1024;  // keys, proofs, a sealed name, a picture
constexpr std::uint64_t k_list_body = 1024 * 1024;  // a key copy per member, invite scopes
constexpr std::uint64_t k_document_body = k_largest_body;

// When signed_in is set, the handler runs only after authentication and gets the real caller;
// otherwise it gets an empty one and mustn't rely on it. A route that names no cap takes only a
// small body.
struct Route {
  const char* method;
  std::vector<std::string> pattern;  // "{}" matches any one segment
  bool signed_in;
  Handler handler;
  std::uint64_t max_body = k_small_body;
};

// Built on the first call and kept for the whole run, which is why find_route can hand out
// pointers into it. The first match wins, so a pattern with "{}" must stand below a literal one of
// the same method and length that it would also match.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"GET", {"v1", "health"}, false, health},
      {"POST", {"v1", "auth", "start"}, false, auth_start},
      {"POST", {"v1", "auth", "verify"}, false, auth_verify},
      {"POST", {"v1", "auth", "totp"}, false, auth_totp},
      {"POST", {"v1", "auth", "logout"}, true, auth_logout},
      {"GET", {"v1", "me"}, true, get_me},
      {"POST", {"v1", "me", "devices", "{}", "signout"}, true, device_signout},
      {"POST", {"v1", "me", "totp", "start"}, true, totp_start},
      {"POST", {"v1", "me", "totp", "confirm"}, true, totp_confirm},
      {"GET", {"v1", "workspaces"}, true, list_workspaces},
      {"POST", {"v1", "workspaces"}, true, create_workspace, k_record_body},
      {"PUT", {"v1", "workspaces", "{}"}, true, rename_workspace, k_record_body},
      {"DELETE", {"v1", "workspaces", "{}"}, true, delete_workspace},
      {"GET", {"v1", "workspaces", "{}", "members"}, true, list_members},
      {"DELETE", {"v1", "workspaces", "{}", "members", "{}"}, true, remove_member},
      {"PUT", {"v1", "workspaces", "{}", "members", "{}", "role"}, true, set_member_role},
      {"POST", {"v1", "workspaces", "{}", "roles"}, true, create_role},
      {"PUT", {"v1", "workspaces", "{}", "roles", "{}"}, true, change_role},
      {"DELETE", {"v1", "workspaces", "{}", "roles", "{}"}, true, delete_role},
      {"GET", {"v1", "workspaces", "{}", "access"}, true, get_access},
      {"PUT", {"v1", "workspaces", "{}", "access", "grants"}, true, put_grant},
      {"PUT", {"v1", "workspaces", "{}", "access", "parents"}, true, put_scope_parent},
      {"PUT", {"v1", "workspaces", "{}", "overrides"}, true, put_override},
      {"GET", {"v1", "workspaces", "{}", "keys"}, true, get_workspace_keys},
      {"PUT", {"v1", "workspaces", "{}", "keys"}, true, put_workspace_keys, k_list_body},
      {"PUT", {"v1", "workspaces", "{}", "keys", "join"}, true, put_key_join, k_record_body},
      {"POST", {"v1", "workspaces", "{}", "invites"}, true, create_invite, k_list_body},
      {"GET", {"v1", "workspaces", "{}", "invites", "sent"}, true, sent_invites},
      {"DELETE", {"v1", "workspaces", "{}", "invites", "sent", "{}"}, true, cancel_sent_invite},
      {"POST", {"v1", "invites", "{}", "accept"}, true, accept_invite},
      {"GET", {"v1", "workspaces", "{}", "docs"}, true, list_docs},
      {"GET", {"v1", "workspaces", "{}", "docs", "{}"}, true, get_doc},
      {"PUT", {"v1", "workspaces", "{}", "docs", "{}"}, true, put_doc, k_document_body},
      {"DELETE", {"v1", "workspaces", "{}", "docs", "{}"}, true, delete_doc},
      {"GET", {"v1", "workspaces", "{}", "transcripts"}, true, list_transcript_docs},
      {"GET", {"v1", "workspaces", "{}", "reviews"}, true, list_review_docs},
      {"GET", {"v1", "me", "docs", "{}"}, true, get_user_doc},
      {"PUT", {"v1", "me", "docs", "{}"}, true, put_user_doc, k_document_body},
      {"GET", {"v1", "me", "delete"}, true, delete_preview},
      {"POST", {"v1", "me", "delete"}, true, delete_me},
      {"GET", {"v1", "me", "keys"}, true, get_my_keys},
      {"PUT", {"v1", "me", "keys"}, true, put_my_keys, k_record_body},
      {"PUT", {"v1", "me", "keys", "recovery"}, true, put_recovery, k_record_body},
      {"PUT", {"v1", "me", "devices", "{}", "key"}, true, put_device_key, k_record_body},
      {"PUT", {"v1", "me", "devices", "{}", "copy"}, true, put_device_copy, k_record_body},
      {"GET", {"v1", "me", "invites"}, true, my_invites},
      {"POST", {"v1", "me", "invites", "{}", "accept"}, true, accept_email_invite},
      {"POST", {"v1", "me", "invites", "{}", "decline"}, true, decline_email_invite},
      {"PUT", {"v1", "me", "profile"}, true, put_profile, k_record_body},
      {"GET", {"v1", "people"}, true, people},
      {"GET", {"v1", "users", "{}", "avatar"}, true, avatar},
      {"GET", {"v1", "relays"}, true, relays},
  };
  return table;
}

// /v1/me/keys..., /v1/workspaces/{}/keys... and a PC's key and copy.
bool is_key_endpoint(const std::vector<std::string>& segments) {
  // The minimum lengths take in longer paths such as /v1/me/keys/recovery and
  // /v1/workspaces/7/keys/join. The PC paths need exactly five segments and a check of the last,
  // so /v1/me/devices/3/signout stays outside. This only sorts paths; whether one exists is left
  // to find_route.
  const std::size_t n = segments.size();
  if (n >= 3 && segments[1] == "me" && segments[2] == "keys") return true;
  if (n >= 4 && segments[1] == "workspaces" && segments[3] == "keys") return true;
  return n == 5 && segments[1] == "me" && segments[2] == "devices" &&
         (segments[4] == "key" || segments[4] == "copy");
}

// GET /v1/workspaces/{}/reviews.
bool is_review_listing(const Request& request) {
  const std::vector<std::string>& segments = request.segments;
  return request.method == "GET" && segments.size() == 4 && segments[1] == "workspaces" &&
         segments[3] == "reviews";
}

const Route* find_route(const Request& request) {
  for (const Route& route : routes()) {
    // Comparing lengths first keeps the indexing below in range. A known path with the wrong
    // method finds nothing either, so it answers 404 like an unknown path.
    if (request.method != route.method || request.segments.size() != route.pattern.size()) {
      continue;
    }
    bool match = true;
    for (std::size_t i = 0; i < route.pattern.size() && match; ++i) {
      match = route.pattern[i] == "{}" || route.pattern[i] == request.segments[i];
    }
    if (match) return &route;
  }
  return nullptr;
}

Reply success_reply(const json& body) {
  // dump() throws on text that isn't valid UTF-8 by default. With replace, the bad bytes become
  // replacement characters and the reply still goes out.
  return {200, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Answer dispatch(Context& context, const Request& request, const Route& route) {
  Caller caller;
  if (route.signed_in) {
    // On failure this returns the 401 at once, and the handler never runs.
    MONTARO_TRY(auto found, authenticate(context, request));
    caller = std::move(found);
  }
  return route.handler(context, request, caller);
}

const Route* endpoint(const Context& context, const Request& request) {
  // An endpoint that is switched off looks just like one that doesn't exist, both to the size
  // check and to the final answer.
  if (!context.key_endpoints && is_key_endpoint(request.segments)) return nullptr;
  if (!context.review_listing && is_review_listing(request)) return nullptr;
  return find_route(request);
}

}  // namespace

Checked<Caller> authenticate(Context& context, const Request& request) {
  if (request.bearer) {
    // Only the hash is stored, so the lookup never compares the token itself.
    std::string hash = sha256_hex(*request.bearer);
    // A missing token and an unknown one fall through to the same 401. The hash travels on in the
    // Caller, so a handler can identify this session without the token.
    if (auto owner = context.store.session(hash)) return Caller{owner->user, owner->device, hash};
  }
  return base::fail(ApiFailure{401, "signed_out", "You were signed out. Please sign in again."});
}

Reply failure_reply(const ApiFailure& failure) {
  json body{{"code", failure.code}, {"message", failure.message}};
  return {failure.status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// Runs before the body is read. An empty announced means the length isn't known. The result pairs
// the cap with a refusal, if there is one; without a refusal the body may be read, up to the cap.
BodyAdmission admit_body(Context& context, const Request& head,
                         std::optional<std::uint64_t> announced) {
  const Route* route = endpoint(context, head);
  // An unknown endpoint takes a small body and then answers its 404.
  const std::uint64_t cap = route ? route->max_body : k_small_body;
  // For example, a 2 MiB key upload exceeds its 1 MiB cap and is refused with 413, before anyone
  // looks at the token.
  if (announced && *announced > cap) {
    return {cap, ApiFailure{413, "too_large", "The request is too large."}};
  }
  // Only a caller with a live session may make the service take in a large body.
  if (route && route->signed_in && (!announced || *announced > k_small_body)) {
    // This check happens outside handle_request and its catch, so a failing store has to be turned
    // into a 500 here. The caller found is thrown away: dispatch authenticates again inside the
    // transaction, since the session may have ended while the body came in.
    try {
      auto caller = authenticate(context, head);
      if (!caller) return {cap, std::move(caller).error()};
    } catch (const std::exception& fault) {
      std::cerr << "montaro-service: " << head.method << " request failed: " << fault.what()
                << "\n";
      return {cap, ApiFailure{500, "internal", "The service couldn't answer the request."}};
    }
  }
  // The cap is returned even on success because a body of unknown length hasn't been measured yet.
  return {cap, std::nullopt};
}

Reply handle_request(Context& context, const Request& request) {
  const Route* route = endpoint(context, request);
  // An endpoint this service lacks answers a bare 404, as an older service would, so that the
  // client can tell "no such endpoint" from an error of one it has.
  if (route == nullptr) return {404, "Not Found", "text/plain"};
  // An immediate transaction takes SQLite's write lock at the start, so what a handler reads can't
  // be changed by another writer before it writes. The route is settled beforehand, so an unknown
  // endpoint never takes the lock.
  try {
    // Refusals commit too: a wrong code must stay counted.
    auto transaction = or_fault(
        sqlite::Transaction::begin(context.store.db(), sqlite::Transaction::Lock::immediate));
    Answer answer = dispatch(context, request, *route);
    // The commit comes before the reply is built, so a client is told of success only once the
    // change is stored; a failed commit ends in the 500 below. A refusal arrives here as an
    // ordinary answer and is committed, while an exception skips the commit.
    or_fault(transaction.commit());
    return answer ? success_reply(*answer) : failure_reply(answer.error());
  } catch (const std::exception& fault) {
    // The cause goes to the log only; the client gets a general message.
    std::cerr << "montaro-service: " << request.method << " request failed: " << fault.what()
              << "\n";
    return failure_reply({500, "internal", "The service couldn't answer the request."});
  }
}

}  // namespace montaro::service::detail
