// Invitations: codes anyone signed in may redeem, and invitations addressed to one e-mail address,
// which that account sees, accepts or declines. Only the workspace's creator issues them; the
// inviter or the creator cancels one.

#include "base/try.hpp"
#include "service/crypto.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// Ten characters out of 32 give 2^50 possible codes.
constexpr std::size_t k_invite_code_length = 10;
// Sixteen hexadecimal digits make 64 random bits.
constexpr std::size_t k_invite_id_length = 16;
// Seven days, 604,800 seconds, for both kinds of invitation. It is added to context.now(), so the
// two must be in the same unit.
constexpr std::int64_t k_invite_lifetime_secs = 7 * 24 * 3600;
// No 0/O or 1/I, so a code read aloud or typed is not misread.
constexpr std::string_view k_invite_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::string_view k_invite_id_alphabet = "0123456789abcdef";
// Limits how many scopes one invitation lists; the length of each is limited separately by
// k_max_scope.
constexpr std::size_t k_max_scopes = 1000;
constexpr std::size_t k_max_proof = 4096;

// Changes A to Z only and leaves other bytes alone, so UTF-8 text stays intact and the result
// doesn't depend on the locale.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Looked up whenever an answer is built and not stored with the invitation, so a listed invitation
// turns to registered once the address has an account.
bool registered(Context& context, const std::string& email) {
  return context.store.user_by_email(email).has_value();
}

// Joins the workspace with the invite's role and scopes; joining again changes nothing.
void join(Context& context, WorkspaceId workspace, UserId user,
          const std::optional<std::int64_t>& role_id, const json& scopes) {
  // Must be asked before add_member, after which the answer would be yes for everyone and no
  // newcomer would get the scopes.
  const bool already = is_member(context, workspace, user);
  context.store.add_member(workspace, user, role_id);
  if (already) return;
  // The list is the JSON array of strings that create_invite stored. A scope that clashes with an
  // existing grant is skipped by the ON CONFLICT clause and raises no fault.
  for (const json& scope : scopes) {
    or_fault(context.store.db().run(
        "INSERT INTO grants (workspace_id, user_id, scope) VALUES (?1, ?2, ?3) "
        "ON CONFLICT DO NOTHING",
        workspace.value, user.value, scope.get<std::string>()));
  }
}

// A copy of the row's values, so they remain usable after the row is deleted.
struct EmailInvite {
  WorkspaceId workspace;
  std::optional<std::int64_t> role_id;
  json scopes;
  // Handed on to the member's row on acceptance; nothing here looks into it.
  std::optional<std::string> proof;
};

// The e-mail invitation of the path's fourth segment when it is addressed to the caller and
// still valid.
Checked<EmailInvite> invite_for_caller(Context& context, const Request& request,
                                       const Caller& caller) {
  // The address is taken from the caller's account, never from the request, so knowing an id is
  // not enough to use another person's invitation.
  const User user = context.store.user(caller.user);
  auto row = or_fault(
      context.store.db().query("SELECT workspace_id, role_id, scopes, proof FROM email_invites "
                               "WHERE id = ?1 AND email = ?2 AND expires_at > ?3",
                               request.segments.at(3), user.email, context.now()));
  // An unknown id, someone else's invitation and an expired one all end in the same 404, so the
  // answer doesn't reveal which it was. An invitation whose expires_at equals now has already
  // expired.
  if (!or_fault(row.step())) {
    return refuse(404, "not_found", "That invitation isn't valid any more.");
  }
  // The column numbers follow the order of the SELECT above; change both together. Role and proof
  // may be NULL.
  return EmailInvite{WorkspaceId{or_fault(row.column_int(0))}, or_fault(row.column_optional_int(1)),
                     json::parse(or_fault(row.column_text(2))),
                     or_fault(row.column_optional_text(3))};
}

// Deletes by id alone without asking whose invitation it is. Both callers go through
// invite_for_caller first, and a new one must do so too.
void delete_email_invite(Context& context, const std::string& id) {
  or_fault(context.store.db().run("DELETE FROM email_invites WHERE id = ?1", id));
}

}  // namespace

// Refuses anything but the owner's request, then checks the whole body before it writes, so a
// refused request leaves no row behind. Whether an e-mail address is given decides between the two
// kinds: without one the result is a code in invites, with one a row in email_invites.
Answer create_invite(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  MONTARO_TRY(auto body, read_body(request));
  const json& object = *body;
  MONTARO_TRY(auto scopes, text_list_field(object, "scopes", k_max_scope));
  if (scopes.size() > k_max_scopes) return refuse(400, "bad_request", "Too many scopes.");
  MONTARO_TRY(auto role_id, optional_int_field(object, "role_id"));
  // The role has to belong to this very workspace; an id that exists only in another one is
  // answered like an unknown id.
  if (role_id) {
    auto role = or_fault(
        context.store.db().query("SELECT 1 FROM ws_roles WHERE id = ?1 AND workspace_id = ?2",
                                 *role_id, workspace.id.value));
    if (!or_fault(role.step())) return refuse(404, "not_found", "This workspace has no such role.");
  }
  MONTARO_TRY(auto email, optional_text_field(object, "email", k_max_email));
  MONTARO_TRY(auto proof, optional_text_field(object, "proof", k_max_proof));

  const json scope_list = scopes;
  const std::int64_t expires_at = context.now() + k_invite_lifetime_secs;
  // A code names nobody, so registered is null here and not false. The proof goes into e-mail
  // invitations only.
  if (!email) {
    std::string code = random_from(k_invite_alphabet, k_invite_code_length);
    or_fault(context.store.db().run(
        "INSERT INTO invites (code, workspace_id, role_id, expires_at, scopes) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        code, workspace.id.value, role_id, expires_at, scope_list.dump()));
    return json{{"code", code},
                {"expires_at", expires_at},
                {"scopes", scope_list},
                {"role_id", or_null(role_id)},
                {"registered", nullptr}};
  }

  const std::string address = lower_ascii(*email);
  // Looks for an @ and nothing more, so "a@" passes while "bob" is refused.
  if (address.find('@') == std::string::npos) {
    return refuse(400, "invalid_email", "That isn't an e-mail address.");
  }
  // The invitation's id is what the invited account accepts or declines it by; hexadecimal, as
  // the application keeps only those digits of an id it puts into a path.
  std::string id = random_from(k_invite_id_alphabet, k_invite_id_length);
  or_fault(context.store.db().run(
      "INSERT INTO email_invites (id, workspace_id, sender_id, email, scopes, role_id, proof, "
      "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      id, workspace.id.value, caller.user.value, address, scope_list.dump(), role_id, proof,
      expires_at));
  context.feed.note_workspace_change(workspace.id);
  // An address without an account has nobody to notify; my_invites finds the invitation by address
  // once that person has signed in.
  if (auto invited = context.store.user_by_email(address)) context.feed.note_mine(invited->id);
  // The id goes out under the key "code", so both kinds of invitation give an answer of the same
  // shape.
  return json{{"code", id},
              {"expires_at", expires_at},
              {"scopes", scope_list},
              {"role_id", or_null(role_id)},
              {"registered", registered(context, address)}};
}

// The row is not deleted, so one code admits any number of accounts until it expires. Accepting
// again still answers with the workspace.
Answer accept_invite(Context& context, const Request& request, const Caller& caller) {
  auto row = or_fault(context.store.db().query(
      "SELECT workspace_id, role_id, scopes FROM invites WHERE code = ?1 AND expires_at > ?2",
      request.segments.at(2), context.now()));
  if (!or_fault(row.step())) {
    return refuse(404, "not_found", "That invite code isn't valid any more.");
  }
  const WorkspaceId workspace{or_fault(row.column_int(0))};
  const std::optional<std::int64_t> role = or_fault(row.column_optional_int(1));
  join(context, workspace, caller.user, role, json::parse(or_fault(row.column_text(2))));
  context.feed.note_workspace_change(workspace);
  // Besides the workspace's own change, the caller's list of workspaces has changed; the span
  // covers just this one user.
  context.feed.note_workspaces_changed(std::span(&caller.user, 1));
  // The lookup is made for the caller and its result is used unchecked, which relies on join
  // having made the caller a member.
  return workspace_json(*context.store.workspace(caller.user, workspace));
}

// Expired invitations are left out by the query, not deleted here.
Answer my_invites(Context& context, const Request&, const Caller& caller) {
  const User user = context.store.user(caller.user);
  auto rows = or_fault(
      context.store.db().query("SELECT id, workspace_id, sender_id, expires_at FROM email_invites "
                               "WHERE email = ?1 AND expires_at > ?2 ORDER BY rowid",
                               user.email, context.now()));
  // Starts as an array, so that a caller without invitations gets [] and not null.
  json list = json::array();
  while (or_fault(rows.step())) {
    list.push_back(
        json{{"id", or_fault(rows.column_text(0))},
             {"workspace_id", or_fault(rows.column_int(1))},
             {"from", user_json(context.store.user(UserId{or_fault(rows.column_int(2))}))},
             {"expires_at", or_fault(rows.column_int(3))}});
  }
  return list;
}

// The order matters: check the invitation, join, mark the member, then delete. invite holds
// copies, so the last steps don't need the row any more.
Answer accept_email_invite(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto invite, invite_for_caller(context, request, caller));
  join(context, invite.workspace, caller.user, invite.role_id, invite.scopes);
  // Updates the member row that join made sure of. Run before join, it would match no row for a
  // newcomer, and the proof would be lost without an error.
  or_fault(
      context.store.db().run("UPDATE members SET email_invite = 1, invite_proof = ?3 "
                             "WHERE workspace_id = ?1 AND user_id = ?2",
                             invite.workspace.value, caller.user.value, invite.proof));
  // Unlike a code, an e-mail invitation works once: a second attempt finds no row and gets 404.
  delete_email_invite(context, request.segments.at(3));
  context.feed.note_workspace_change(invite.workspace);
  context.feed.note_workspaces_changed(std::span(&caller.user, 1));
  return workspace_json(*context.store.workspace(caller.user, invite.workspace));
}

// Membership doesn't change, so the feed notes the caller's own invitations and the workspace, but
// not the caller's list of workspaces.
Answer decline_email_invite(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto invite, invite_for_caller(context, request, caller));
  delete_email_invite(context, request.segments.at(3));
  context.feed.note_mine(caller.user);
  context.feed.note_workspace_change(invite.workspace);
  return json::object();
}

Answer sent_invites(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto workspace, owner_workspace(context, request, caller));
  auto rows = or_fault(context.store.db().query(
      "SELECT id, email, expires_at FROM email_invites WHERE workspace_id = ?1 AND expires_at > ?2 "
      "ORDER BY rowid",
      workspace.id.value, context.now()));
  json list = json::array();
  while (or_fault(rows.step())) {
    std::string email = or_fault(rows.column_text(1));
    // registered is looked up for each row, so the list shows how things stand now and not when
    // the invitation was sent.
    list.push_back(json{{"id", or_fault(rows.column_text(0))},
                        {"email", email},
                        {"expires_at", or_fault(rows.column_int(2))},
                        {"registered", registered(context, email)}});
  }
  return list;
}

Answer cancel_sent_invite(Context& context, const Request& request, const Caller& caller) {
  // Any member gets past this line, because an inviter need not be the owner; the choice between
  // the two is made below.
  MONTARO_TRY(auto workspace, member_workspace(context, request, caller));
  sqlite::Db& db = context.store.db();
  // Stays empty when the id is unknown or belongs to another workspace, and both give 404. Expiry
  // isn't looked at, so an expired invitation can be cancelled too.
  std::optional<std::int64_t> sender;
  {
    // The inner block ends the SELECT before the DELETE runs on the same database.
    auto row =
        or_fault(db.query("SELECT sender_id FROM email_invites WHERE id = ?1 AND workspace_id = ?2",
                          request.segments.at(5), workspace.id.value));
    if (or_fault(row.step())) sender = or_fault(row.column_int(0));
  }
  if (!sender) return refuse(404, "not_found", "There is no such invitation.");
  // Only the one who sent it, or the workspace's owner, takes an invitation back.
  if (workspace.role != "owner" && *sender != caller.user.value) {
    return refuse(403, "forbidden", "Only the inviter or the workspace's owner can do that.");
  }
  or_fault(db.run("DELETE FROM email_invites WHERE id = ?1 AND workspace_id = ?2",
                  request.segments.at(5), workspace.id.value));
  context.feed.note_workspace_change(workspace.id);
  return json::object();
}

}  // namespace montaro::service::detail
