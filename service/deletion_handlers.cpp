// Deleting an account: what would go, and the deletion itself, confirmed by an e-mailed code and,
// for an account with two-factor sign-in, its second factor.

#include <algorithm>

#include "base/try.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"
#include "service/detail/two_factor.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// The workspaces the account created, which go with it, and how many others are in each.
struct Created {
  std::vector<std::int64_t> ids;
  json names_and_others = json::array();
};

Created created_workspaces(Context& context, UserId user) {
  Created out;
  auto rows = or_fault(context.store.db().query(
      "SELECT w.id, w.name, (SELECT COUNT(*) FROM members m WHERE m.workspace_id = w.id AND "
      "m.user_id <> w.creator_id) FROM workspaces w WHERE w.creator_id = ?1 ORDER BY w.id",
      user.value));
  while (or_fault(rows.step())) {
    out.ids.push_back(or_fault(rows.column_int(0)));
    out.names_and_others.push_back(
        json::array({or_fault(rows.column_text(1)), or_fault(rows.column_int(2))}));
  }
  return out;
}

}  // namespace

Answer delete_preview(Context& context, const Request&, const Caller& caller) {
  Created created = created_workspaces(context, caller.user);
  return json{{"workspaces", std::move(created.names_and_others)},
              {"workspace_ids", std::move(created.ids)}};
}

Answer delete_me(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto code, text_field(*body, "code", k_max_code));
  MONTARO_TRY(auto totp, optional_text_field(*body, "totp", k_max_code));
  const User user = context.store.user(caller.user);
  MONTARO_TRY_VOID(check_not_locked(context, user.email));
  MONTARO_TRY_VOID(check_email_code(context, user.email, code));
  if (user.totp_secret) {
    if (!totp) return refuse(401, "totp_required", "Enter the code from your authenticator app.");
    if (!check_second_factor(context.store, user, *totp, context.now())) {
      return base::fail(
          wrong_code(context, user.email, {400, "totp_wrong", "That two-factor code is wrong."}));
    }
  }
  Created created = created_workspaces(context, caller.user);
  // Whoever shared a workspace with the account sees it go, or sees it lose a member.
  std::vector<UserId> left_behind{caller.user};
  for (std::int64_t id : created.ids) {
    for (UserId member : member_ids(context, WorkspaceId{id})) left_behind.push_back(member);
  }
  std::vector<WorkspaceId> kept;
  for (const WorkspaceView& workspace : context.store.workspaces(caller.user)) {
    if (std::find(created.ids.begin(), created.ids.end(), workspace.id.value) ==
        created.ids.end()) {
      kept.push_back(workspace.id);
    }
  }
  sqlite::Db& db = context.store.db();
  for (std::int64_t id : created.ids) {
    or_fault(db.run("DELETE FROM workspaces WHERE id = ?1", id));
  }
  context.store.delete_email_code(user.email);
  // Devices, sessions, memberships and key copies go with the account.
  or_fault(db.run("DELETE FROM users WHERE id = ?1", caller.user.value));
  context.feed.note_workspaces_changed(left_behind);
  for (WorkspaceId workspace : kept) context.feed.note_workspace_change(workspace);
  // This service keeps no notes of its own, so none are kept.
  return json{{"workspaces", created.ids.size()}, {"notes_kept", 0}};
}

}  // namespace montaro::service::detail
