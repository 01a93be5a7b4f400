// Invitations by e-mail address: sent from a workspace, listed and withdrawn there, and seen,
// accepted or declined by the account they were sent to. The service holds them all.

#include <iostream>

#include "app/access/perm_model.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/json/records.hpp"
#include "app/json/writer.hpp"
#include "app/key_material/primitives.hpp"
#include "app/people/detail/commands.hpp"
#include "app/people/email_invites.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/clock.hpp"

namespace montaro::people {

std::string invite_proof_text(const keys::Secret& user_secret, server::WorkspaceId workspace,
                              std::string_view email, std::int64_t seconds) {
  return std::to_string(seconds) + "." +
         keys::invite_proof(user_secret, workspace.value, email, seconds);
}

}  // namespace montaro::people

namespace montaro::people::detail {

namespace {

bool no_endpoint(const base::Error& error) {
  return error.code() == server::RequestError::no_endpoint;
}

base::Result<std::string> invite_by_email(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto email = call.args.required<std::string>("email");
  if (!email) return base::fail(std::move(email).error());
  auto scopes = call.args.required<std::vector<std::string>>("scopes");
  if (!scopes) return base::fail(std::move(scopes).error());
  auto role = call.args.optional<std::int64_t>("roleId");
  if (!role) return base::fail(std::move(role).error());
  for (const std::string& scope : *scopes) {
    if (!access::valid_scope(scope)) return base::fail("That is not a part of the workspace.");
  }
  const server::WorkspaceId ws(*workspace);
  const server::ApiClient client = server::session_client(*call.state);
  // Copied under the key cache's lock, which is released before the digest is made.
  const std::optional<keys::Secret> user = call.state->services().keys.user_secret();
  std::optional<std::string> proof;
  if (user) proof = invite_proof_text(*user, ws, *email, base::unix_seconds(call.state->services().clock));
  std::optional<server::RoleId> role_id;
  if (*role) role_id = server::RoleId(**role);
  auto invite = server::post_email_invite(client, ws, *email, *scopes, role_id, proof);
  if (!invite) {
    if (no_endpoint(invite.error())) {
      return base::fail("The Montaro server needs updating for invites by email.");
    }
    return base::fail(std::move(invite).error());
  }
  emit(*call.state, "access-changed");
  return json::to_json(*invite);
}

base::Result<std::string> sent_invites(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto sent = server::get_sent_invites(server::session_client(*call.state),
                                       server::WorkspaceId(*workspace));
  if (!sent) {
    if (no_endpoint(sent.error())) return std::string("[]");
    return base::fail(std::move(sent).error());
  }
  return json::to_json(*sent);
}

base::Result<std::string> cancel_invite(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto id = call.args.required<std::string>("id");
  if (!id) return base::fail(std::move(id).error());
  auto cancelled = server::delete_sent_invite(
      server::session_client(*call.state), server::WorkspaceId(*workspace), hex_digits_only(*id));
  if (!cancelled) return base::fail(std::move(cancelled).error());
  emit(*call.state, "access-changed");
  return std::string("null");
}

base::Result<std::string> my_invites(Call& call) {
  auto pending = server::get_my_invites(server::session_client(*call.state));
  if (!pending) {
    if (no_endpoint(pending.error())) return std::string("[]");
    return base::fail(std::move(pending).error());
  }
  return json::to_json(*pending);
}

base::Result<std::string> accept_email_invite(Call& call, const Services& services) {
  auto id = call.args.required<std::string>("id");
  if (!id) return base::fail(std::move(id).error());
  const server::ApiClient client = server::session_client(*call.state);
  auto joined = server::post_invite_accept(client, hex_digits_only(*id));
  if (!joined) return base::fail(std::move(joined).error());
  // The membership stands either way; the key upkeep's own rounds make sure of the user key again.
  base::Status keyed =
      services->keys.join_ws_keys
          ? services->keys.join_ws_keys(client, *call.state, joined->id, std::nullopt)
          : base::Status(base::fail("This part of Montaro isn't built yet (end-to-end keys)."));
  if (!keyed) std::cerr << "after joining: " << keyed.error().full_text() << "\n";
  emit(*call.state, "access-changed");
  json::Writer out;
  server::write_workspace_rows(out, *joined);
  return out.take();
}

base::Result<std::string> decline_email_invite(Call& call) {
  auto id = call.args.required<std::string>("id");
  if (!id) return base::fail(std::move(id).error());
  auto declined =
      server::post_invite_decline(server::session_client(*call.state), hex_digits_only(*id));
  if (!declined) return base::fail(std::move(declined).error());
  return std::string("null");
}

}  // namespace

void add_email_invite_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("invite_by_email", {invite_by_email});
  dispatcher.add("sent_invites", {sent_invites});
  dispatcher.add("cancel_invite", {cancel_invite});
  dispatcher.add("my_invites", {my_invites});
  dispatcher.add("accept_email_invite",
                 {[services](Call& call) { return accept_email_invite(call, services); }});
  dispatcher.add("decline_email_invite", {decline_email_invite});
}

}  // namespace montaro::people::detail
