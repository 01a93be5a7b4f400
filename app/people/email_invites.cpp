// Invitations by e-mail address: sent from a workspace, listed and withdrawn there, and seen,
// accepted or declined by the account they were sent to. The service holds them all.

#include <iostream>

#include "app/access/perm_model.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/key_material/primitives.hpp"
#include "app/people/detail/commands.hpp"
#include "app/people/email_invites.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::people {

// For seconds 1700000000 the text starts with "1700000000.", so a reader can split at the first
// dot and recompute the digest from the same number.
std::string invite_proof_text(const key_material::Secret& user_secret,
                              server::WorkspaceId workspace, std::string_view email,
                              std::int64_t seconds) {
  return std::to_string(seconds) + "." +
         key_material::invite_proof(user_secret, workspace.value, email, seconds);
}

}  // namespace montaro::people

namespace montaro::people::detail {

namespace {

// A 404 with an empty body gives this code. A 404 with the service's own code and message doesn't,
// so a text such as "No such workspace." still reaches the page.
bool no_endpoint(const base::Error& error) {
  return error.code() == server::RequestError::no_endpoint;
}

// An invitation sent to an e-mail address: the parts of the workspace it shows and its role.
struct InviteByEmailArgs {
  server::WorkspaceId workspace;
  std::string email;
  std::vector<std::string> scopes;
  std::optional<server::RoleId> role_id;
};
constexpr auto json_record(const InviteByEmailArgs*) {
  using A = InviteByEmailArgs;
  return json::record<A>("InviteByEmailArgs", json::field("workspace", &A::workspace),
                         json::field("email", &A::email), json::field("scopes", &A::scopes),
                         json::field("roleId", &A::role_id));
}

// An invitation by the service's id for it.
struct InviteIdArgs {
  std::string id;
};
constexpr auto json_record(const InviteIdArgs*) {
  return json::record<InviteIdArgs>("InviteIdArgs", json::field("id", &InviteIdArgs::id));
}

// An invitation a workspace sent.
struct SentInviteArgs {
  server::WorkspaceId workspace;
  std::string id;
};
constexpr auto json_record(const SentInviteArgs*) {
  return json::record<SentInviteArgs>("SentInviteArgs",
                                      json::field("workspace", &SentInviteArgs::workspace),
                                      json::field("id", &SentInviteArgs::id));
}

base::Result<server::Invite> invite_by_email(Call& call, const InviteByEmailArgs& args) {
  // Checked before anything is sent, so one bad part refuses the whole invitation. An empty list
  // passes.
  for (const std::string& scope : args.scopes) {
    if (!access::valid_scope(scope)) return base::fail("That is not a part of the workspace.");
  }
  const server::WorkspaceId ws = args.workspace;
  const server::ApiClient client = server::session_client(*call.state);
  // Copied under the key cache's lock, which is released before the digest is made.
  const std::optional<key_material::Secret> user = call.state->services().keys.user_secret();
  // Stays empty when this PC holds no user secret; the invitation then goes out without a proof
  // instead of failing.
  std::optional<std::string> proof;
  if (user) {
    proof =
        invite_proof_text(*user, ws, args.email, base::unix_seconds(call.state->services().clock));
  }
  auto invite = server::post_email_invite(client, ws, args.email, args.scopes, args.role_id, proof);
  if (!invite) {
    // Only the missing endpoint gets its own wording; other errors pass on unchanged.
    if (no_endpoint(invite.error())) {
      return base::fail("The Montaro server needs updating for invites by email.");
    }
    return base::fail(std::move(invite).error());
  }
  // Emitted only after the service took the invitation, so a refusal leaves the page's lists
  // alone.
  emit(*call.state, "access-changed");
  return invite;
}

// A service without the endpoint has sent none.
base::Result<std::vector<server::SentInvite>> sent_invites(Call& call,
                                                           const commands::WorkspaceArgs& args) {
  auto sent = server::get_sent_invites(server::session_client(*call.state),
                                       server::WorkspaceId(args.workspace));
  // Only the missing endpoint turns into an empty list. A reply that can't be read, such as an
  // entry without "registered", stays an error.
  if (!sent && no_endpoint(sent.error())) return std::vector<server::SentInvite>{};
  return sent;
}

base::Result<commands::Done> cancel_invite(Call& call, const SentInviteArgs& args) {
  // A failure returns from here, so the event below follows only a real withdrawal.
  MONTARO_TRY_VOID(server::delete_sent_invite(server::session_client(*call.state), args.workspace,
                                              hex_digits_only(args.id)));
  emit(*call.state, "access-changed");
  return commands::Done{};
}

base::Result<std::vector<server::PendingInvite>> my_invites(Call& call, const commands::NoArgs&) {
  auto pending = server::get_my_invites(server::session_client(*call.state));
  if (!pending && no_endpoint(pending.error())) return std::vector<server::PendingInvite>{};
  return pending;
}

// A coroutine that reads its reference parameters after it has been suspended, so what they refer
// to has to live until it ends.
boost::asio::awaitable<base::Result<server::Workspace>> accept_email_invite(
    Call& call, const Services& services, const InviteIdArgs& args) {
  core::AppState& state = *call.state;
  // Lives in the coroutine so that the same client serves the key step: the blocking job fills it,
  // and it is read again only after that job has been awaited.
  server::ApiClient client;
  auto accept = [&state, &client, &args] {
    client = server::session_client(state);
    return server::post_invite_accept(client, hex_digits_only(args.id));
  };
  // The request blocks, so it runs on the blocking pool. If it fails, the coroutine ends here,
  // with no key step and no event.
  MONTARO_CO_TRY(auto joined,
                 co_await runtime::spawn_blocking(call.app.runtime(), std::move(accept)));
  // The membership stands either way; the key upkeep's own rounds make sure of the user key again.
  base::Status keyed = base::fail("This part of Montaro isn't built yet (end-to-end keys).");
  // Without the hook, `keyed` keeps the failure it started with, and that is what gets logged.
  if (services->keys.join_ws_keys) {
    const std::optional<std::string> no_secret;
    keyed = co_await services->keys.join_ws_keys(call.app, state, client, joined.id, no_secret);
  }
  // A failed key step goes to stderr only; returning it would tell the page that joining failed
  // although the service has already recorded it.
  if (!keyed) std::cerr << "after joining: " << keyed.error().full_text() << "\n";
  // Comes after the key step, so a page that reloads its workspaces on this event can already find
  // the key if the step succeeded.
  emit(state, "access-changed");
  co_return joined;
}

// Unlike accepting and cancelling, this emits no event, so the caller has to refresh its own list.
base::Result<commands::Done> decline_email_invite(Call& call, const InviteIdArgs& args) {
  MONTARO_TRY_VOID(
      server::post_invite_decline(server::session_client(*call.state), hex_digits_only(args.id)));
  return commands::Done{};
}

}  // namespace

void add_email_invite_commands(Dispatcher& dispatcher, Services services) {
  using commands::typed;
  dispatcher.add("invite_by_email", typed(invite_by_email));
  dispatcher.add("sent_invites", typed(sent_invites));
  dispatcher.add("cancel_invite", typed(cancel_invite));
  dispatcher.add("my_invites", typed(my_invites));
  // The handler keeps its own copy of the services, which the coroutine refers to after this
  // function has returned.
  dispatcher.add("accept_email_invite", typed([services](Call& call, const InviteIdArgs& args) {
                   return accept_email_invite(call, services, args);
                 }));
  dispatcher.add("decline_email_invite", typed(decline_email_invite));
}

}  // namespace montaro::people::detail
