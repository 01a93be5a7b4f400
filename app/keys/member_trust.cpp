// Which members of an owned workspace are trusted with its keys, and handing the keys to them.
// Only a proof the service can't forge admits a member on its own: a join proof made with an
// invite secret this PC issued, or an invitation token made with this account's user secret.

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/records.hpp"
#include "base/decimal.hpp"

namespace montaro::keys {
namespace {

using server::KeyMember;

constexpr std::int64_t k_day = 86'400;
// Counted in seconds, like the clock values it is compared with: 14 * 86,400 = 1,209,600.
constexpr std::int64_t k_invite_life = 14 * k_day;

bool holds_epoch(const KeyMember& member, std::int64_t epoch) {
  return std::find(member.epochs.begin(), member.epochs.end(), epoch) != member.epochs.end();
}

bool is_member(const server::WsKeys& keys, server::UserId user) {
  return std::any_of(keys.members.begin(), keys.members.end(),
                     [&](const KeyMember& m) { return m.user_id == user; });
}

// Trust is tied to the exact public key that was recorded. An entry that is marked gone, has no
// key, or has another key than the service now reports doesn't count.
bool trusted_with(const std::map<server::UserId, core::TrustEntry>& trust, server::UserId user,
                  const std::string& public_key) {
  auto entry = trust.find(user);
  return entry != trust.end() && !entry->second.gone && entry->second.public_key == public_key;
}

// The member's join proof was made with `secret`. The member has a public key.
bool proves(const KeyMember& member, server::WorkspaceId workspace, std::string_view secret) {
  if (!member.proof) return false;
  // The proof covers the workspace, the user id and the public key, so one copied to another
  // member or workspace, or sent with a swapped key, doesn't match.
  return key_material::same_text(
      *member.proof, key_material::join_proof(key_material::as_bytes(secret), workspace.value,
                                              member.user_id.value, *member.public_key));
}

// "{issued}.{proof}" made with this account's user secret, issued at most a day ahead and at most
// 14 days ago.
bool invitation_valid(const std::optional<key_material::Secret>& user,
                      server::WorkspaceId workspace, const KeyMember& member, std::int64_t now) {
  if (!user || !member.invite_proof) return false;
  const std::string_view token = *member.invite_proof;
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos) return false;
  const std::optional<std::int64_t> issued = base::parse_decimal(token.substr(0, dot));
  if (!issued) return false;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The window is inclusive at both ends. A token issued at 1,000,000 is accepted while `now` is
  // between 913,600 and 2,209,600.
  if (*issued > now + k_day) return false;
  // The first comparison keeps `issued + k_invite_life` from overflowing when the token carries a
  // huge number.
  if (*issued <= max - k_invite_life && now > *issued + k_invite_life) return false;
  // The issue time and the member's email go into the recomputed proof, so a token with an edited
  // time, or one made for another address, fails here.
  return key_material::same_text(token.substr(dot + 1),
                                 invite_proof(*user, workspace.value, member.email, *issued));
}

// The pointers refer into `keys.members`, so `keys` must stay alive and unchanged while the result
// is in use.
std::vector<const KeyMember*> others_of(const RoundContext& context, const server::WsKeys& keys) {
  std::vector<const KeyMember*> others;
  for (const KeyMember& m : keys.members) {
    if (m.user_id != context.user_id) others.push_back(&m);
  }
  return others;
}

// Steps under one database lock: trust seeded once from who holds the key now, and departures.
void seed_and_mark_departures(core::Database& connection, const RoundContext& context,
                              server::WorkspaceId workspace, const server::WsKeys& keys,
                              std::int64_t now) {
  // A snapshot from before the seeding: the departure loop below walks this copy, not the rows
  // added in between.
  const std::map<server::UserId, core::TrustEntry> trust = ws_trust(connection, workspace);
  const std::vector<const KeyMember*> others = others_of(context, keys);
  // The entry for user 0 is no person but the mark that seeding is done. Without it, everyone
  // holding the current epoch would be trusted anew in each pass, whatever key the service reports
  // for them.
  if (!trust.contains(server::UserId(0))) {
    for (const KeyMember* m : others) {
      if (!holds_epoch(*m, keys.epoch) || !m->public_key) continue;
      auto entry = trust.find(m->user_id);
      // A key recorded earlier wins over the one the service reports now; seeding fills gaps and
      // doesn't overwrite.
      if (entry != trust.end() && entry->second.public_key) continue;
      trust_member_key(connection, workspace, m->user_id, m->public_key, m->invite_proof);
    }
    // An invite secret that a present key holder already used is dropped, so it can't admit a
    // second member later.
    for (const core::InviteSecret& s : ws_invite_secrets(connection, workspace, now)) {
      const bool used = std::any_of(others.begin(), others.end(), [&](const KeyMember* m) {
        return holds_epoch(*m, keys.epoch) && m->public_key && proves(*m, workspace, s.secret);
      });
      if (used) delete_invite_secret(connection, s.row);
    }
    trust_member_key(connection, workspace, server::UserId(0), std::nullopt, std::nullopt);
  }
  for (const auto& [user, entry] : trust) {
    if (user == server::UserId(0) || is_member(keys, user)) continue;
    // The entry is marked, not removed: its key and invitation are needed to judge the member if
    // they come back.
    mark_trust_gone(connection, workspace, user);
  }
}

}  // namespace

// Works in three steps: record who holds the key and who left, make a new key if a holder left,
// then decide on each other member. The database lock is taken in short scopes and is not held
// while new_ws_key or share_ws_key run with the client.
base::Status keep_member_trust(const RoundContext& context, const KeyHooks& hooks,
                               const server::Workspace& workspace, const server::WsKeys& keys,
                               key_material::KeyStatus& status) {
  const server::WorkspaceId ws = workspace.id;
  const std::int64_t now = base::unix_seconds(*hooks.clock);
  bool someone_left = false;
  {
    auto connection = context.state.lock_database();
    // The service lists only present members, so holders are remembered here per epoch. If 1, 2
    // and 3 were recorded and the list now has 1 and 2, then 3 left with the key.
    for (const KeyMember& m : keys.members) {
      if (holds_epoch(m, keys.epoch)) add_ws_recipient(*connection, ws, keys.epoch, m.user_id);
    }
    for (server::UserId holder : ws_recipients(*connection, ws, keys.epoch)) {
      someone_left = someone_left || !is_member(keys, holder);
    }
    seed_and_mark_departures(*connection, context, ws, keys, now);
  }
  const std::vector<const KeyMember*> others = others_of(context, keys);

  if (someone_left) {
    std::map<server::UserId, core::TrustEntry> trust;
    {
      // Read afresh, because seeding and departures have just changed the table.
      auto connection = context.state.lock_database();
      trust = ws_trust(*connection, ws);
    }
    std::vector<KeyRecipient> recipients{{context.user_id, context.user_public}};
    for (const KeyMember* m : others) {
      // The new key goes only to members who held the old one and whose public key is still the
      // trusted one. The others are left to the decisions further down.
      if (holds_epoch(*m, keys.epoch) && m->public_key &&
          trusted_with(trust, m->user_id, *m->public_key)) {
        recipients.push_back({m->user_id, *m->public_key});
      }
    }
    // With epoch 4 in `keys` this makes epoch 5. A failure ends the pass before anyone is
    // admitted.
    if (auto made = new_ws_key(context.state, context.client, recipients, ws, keys.epoch + 1);
        !made) {
      return made;
    }
    log_security(hooks, context.state,
                 "Someone left this workspace: it has a new key, so they can't read what's "
                 "written from now on",
                 ws);
  }

  key_material::KeyCache& cache = context.state.services().keys;
  // The cache may be ahead of `keys`, which was fetched before any key change above. In that case
  // members listed with the old epoch only count as lacking the key, and the trusted ones are
  // given it below.
  const std::int64_t epoch = cache.current_ws_epoch(ws).value_or(keys.epoch);
  std::map<server::UserId, core::TrustEntry> trust;
  std::vector<core::InviteSecret> secrets;
  {
    auto connection = context.state.lock_database();
    trust = ws_trust(*connection, ws);
    secrets = ws_invite_secrets(*connection, ws, now);
  }
  const std::optional<key_material::Secret> user = cache.user_secret();
  const std::string name = open_ws_name(cache, ws, workspace.name);

  for (const KeyMember* m : others) {
    const bool has_epoch = holds_epoch(*m, epoch);
    // Without a public key there is nothing to share the key with, and `proves` below needs one.
    if (!m->public_key) {
      if (!has_epoch) status.not_updated.push_back({ws, name, m->user_id, m->email, "", ""});
      continue;
    }
    const std::string& public_key = *m->public_key;
    if (has_epoch && trusted_with(trust, m->user_id, public_key)) continue;

    auto joined = std::find_if(secrets.begin(), secrets.end(), [&](const core::InviteSecret& s) {
      return proves(*m, ws, s.secret);
    });
    const bool valid = invitation_valid(user, ws, *m, now);
    auto entry = trust.find(m->user_id);
    const bool has_entry = entry != trust.end();
    // An entry recorded without a key also counts as changed.
    const bool key_changed = has_entry && entry->second.public_key != public_key;
    bool accepted = false;
    // The order of these cases matters. A join proof comes first and admits even a changed key or
    // a departed member, because it was made over the very key being judged.
    if (joined != secrets.end()) {
      accepted = true;
    } else if (!has_entry) {
      accepted = valid;
    } else if (key_changed) {
      // An invitation token doesn't cover the public key, so even a valid one can't vouch for a
      // new key.
      accepted = false;
    } else if (!entry->second.gone) {
      // Known, same key, not gone: having got past the check above, this member just lacks the
      // current epoch.
      accepted = true;
    } else {
      // A departed member needs a different invitation from the one on record. Someone who joined
      // on day 1, was removed on day 3 and returns on day 5 with the same token stays out, though
      // the token is within its 14 days.
      const bool same_invite = entry->second.invite && m->invite_proof &&
                               key_material::same_text(*entry->second.invite, *m->invite_proof);
      accepted = valid && !same_invite;
    }

    if (!accepted) {
      // A member who already holds the epoch isn't listed as waiting, but gets no trust entry
      // either, so the next key change leaves them out.
      if (!has_epoch) {
        const char* reason = key_changed ? "new_key" : m->email_invite ? "email" : "code";
        status.waiting.push_back({ws, name, m->user_id, m->email, reason, public_key});
      }
      continue;
    }
    // Recorded with the trust entry, so that this same token is recognised if the member leaves
    // and returns.
    const std::optional<std::string> invite = valid ? m->invite_proof : std::nullopt;
    if (has_epoch) {
      auto connection = context.state.lock_database();
      trust_member_key(*connection, ws, m->user_id, public_key, invite);
    } else if (auto shared =
                   share_ws_key(context.state, context.client, public_key, ws, m->user_id, invite);
               !shared) {
      // Ends the pass: later members wait for another one, and a matching invite secret is still
      // there for the retry.
      return shared;
    }
    // Reached only once the member has been recorded or given the key, so a failed share doesn't
    // use up the secret.
    if (joined != secrets.end()) {
      // One secret admits one member, also later in this same pass.
      auto connection = context.state.lock_database();
      delete_invite_secret(*connection, joined->row);
      secrets.erase(joined);
    }
  }
  return {};
}

}  // namespace montaro::keys
