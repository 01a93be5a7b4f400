// Invite codes: the service's invitation plus a secret that only this PC and the invitee know,
// with which the invitee later proves the join so this PC hands over the workspace keys.

#include <array>

#include "app/access/perm_model.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/json/records.hpp"
#include "app/key_material/key_store.hpp"
#include "app/server/calls.hpp"
#include "base/base32.hpp"
#include "platform/platform.hpp"

namespace montaro::commands::detail {
namespace {

// 10 random bytes as 16 base32 characters; the length is a whole number of 5-bit groups.
std::string new_invite_secret() {
  std::array<std::uint8_t, 10> bytes{};
  platform::fill_random(bytes);
  return base::base32_encode(bytes);
}

// The reply: the record's own field order, with role_id and registered as null when absent.
std::string invite_record(const server::Invite& invite) { return json::to_json(invite); }

base::Result<std::string> create_invite(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto scopes = call.args.required<std::vector<std::string>>("scopes");
  if (!scopes) return base::fail(std::move(scopes).error());
  auto role = call.args.optional<std::int64_t>("roleId");
  if (!role) return base::fail(std::move(role).error());
  for (const std::string& scope : *scopes) {
    if (!access::valid_scope(scope)) return base::fail("That is not a part of the workspace.");
  }
  const server::WorkspaceId ws(*workspace);
  std::optional<server::RoleId> role_id;
  if (*role) role_id = server::RoleId(**role);
  auto invite = server::post_invite(server::session_client(*call.state), ws, *scopes, role_id);
  if (!invite) return base::fail(std::move(invite).error());
  const std::string secret = new_invite_secret();
  {
    auto connection = call.state->lock_database();
    if (auto stored = keys::add_invite_secret(*connection, ws, secret, invite->expires_at);
        !stored) {
      // The database's own words: the invitation exists, but no code is given out.
      return base::fail(stored.error().message());
    }
  }
  invite->code += "." + secret;
  return invite_record(*invite);
}

}  // namespace

void add_invite_commands(Dispatcher& dispatcher) {
  dispatcher.add("create_invite", {create_invite});
}

}  // namespace montaro::commands::detail
