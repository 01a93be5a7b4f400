// Invite codes: the service's invitation plus a secret that only this PC and the invitee know,
// with which the invitee later proves the join so this PC hands over the workspace keys.

#include <array>

#include "app/access/perm_model.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "json/records.hpp"
#include "app/core/key_store.hpp"
#include "app/server/calls.hpp"
#include "base/base32.hpp"
#include "base/try.hpp"
#include "platform/platform.hpp"

namespace montaro::commands::detail {
namespace {

// 10 random bytes as 16 base32 characters; the length is a whole number of 5-bit groups.
std::string new_invite_secret() {
  std::array<std::uint8_t, 10> bytes{};
  platform::fill_random(bytes);
  return base::base32_encode(bytes);
}

// The parts of the workspace the invitee will see, and the role they join with.
struct CreateInviteArgs {
  server::WorkspaceId workspace;
  std::vector<std::string> scopes;
  std::optional<server::RoleId> role_id;
};
constexpr auto json_record(const CreateInviteArgs*) {
  using A = CreateInviteArgs;
  return json::record<A>("CreateInviteArgs", json::field("workspace", &A::workspace),
                         json::field("scopes", &A::scopes), json::field("roleId", &A::role_id));
}

// The reply is the record's own field order, with role_id and registered as null when absent.
base::Result<server::Invite> create_invite(Call& call, const CreateInviteArgs& args) {
  for (const std::string& scope : args.scopes) {
    if (!access::valid_scope(scope)) return base::fail("That is not a part of the workspace.");
  }
  const server::WorkspaceId ws = args.workspace;
  MONTARO_TRY(auto invite, server::post_invite(server::session_client(*call.state), ws, args.scopes,
                                               args.role_id));
  const std::string secret = new_invite_secret();
  {
    auto connection = call.state->lock_database();
    if (auto stored = core::add_invite_secret(*connection, ws, secret, invite.expires_at);
        !stored) {
      // The database's own words: the invitation exists, but no code is given out.
      return base::fail(stored.error().message());
    }
  }
  invite.code += "." + secret;
  return invite;
}

}  // namespace

void add_invite_commands(Dispatcher& dispatcher) {
  dispatcher.add("create_invite", typed(create_invite));
}

}  // namespace montaro::commands::detail
