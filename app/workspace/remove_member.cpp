/*
 * Removes a person from a workspace in an order that matters: check the caller is its creator,
 * look up the person's email, record them as a holder of the current key, then ask the service to
 * delete them. A failure in any of these requests returns before the deletion, so the wake, the
 * activity entry and the event follow only a successful removal.
 */
#include "app/workspace/remove_member.hpp"

#include <algorithm>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/server/calls.hpp"
#include "app/workspace/item_lookup.hpp"
#include "app/workspace/workspace_error.hpp"
#include "base/try.hpp"

namespace montaro::workspace {

// Without an at sign, find gives npos and substr keeps the whole text. The result points into the
// caller's text, which must outlive it.
std::string_view person_name(std::string_view email) { return email.substr(0, email.find('@')); }

base::Status remove_member(core::App&, core::AppState& state, std::int64_t workspace,
                           std::int64_t user) {
  if (auto creator = check_workspace_creator(state, workspace); !creator) {
    if (creator.error().code() == WorkspaceError::not_creator) {
      return base::fail(
          base::Error(std::string(k_not_creator_remove), WorkspaceError::not_creator));
    }
    return base::fail(std::move(creator).error());
  }
  const server::WorkspaceId ws(workspace);
  const server::UserId person(user);
  MONTARO_TRY(auto members, server::get_members(server::session_client(state), ws));
  std::string email;
  const auto member = std::find_if(members.begin(), members.end(),
                                   [&](const server::Member& m) { return m.user.id == person; });
  // Someone not in the list leaves the email empty, and the request still goes out, so the service
  // decides.
  if (member != members.end()) email = member->user.email;

  // Read while the service still lists the person, so their key entry is there.
  auto keys = server::get_workspace_keys(server::session_client(state), ws);
  if (!keys) {
    return base::fail(base::Error(
        std::string(k_keys_unknown) + " " + base::error_text(keys.error()), keys.error().code()));
  }
  for (const server::KeyMember& entry : keys->members) {
    if (entry.user_id != person) continue;
    // Someone holding epoch 1 while epoch 2 is current gets no record.
    if (std::find(entry.epochs.begin(), entry.epochs.end(), keys->epoch) == entry.epochs.end()) {
      continue;
    }
    auto connection = state.lock_database();
    core::add_ws_recipient(*connection, ws, keys->epoch, person);
    break;
  }

  MONTARO_TRY_VOID(server::delete_ws_member(server::session_client(state), ws, person));
  state.services().key_wake.wake();
  core::log_activity(state, "structure",
                     "Removed " + std::string(person_name(email)) + " from the workspace",
                     workspace, std::nullopt);
  (void)state.events().emit("access-changed", "null");
  return {};
}

}  // namespace montaro::workspace
