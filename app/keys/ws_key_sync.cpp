// One workspace's key upkeep in a round: import this account's copies, and on the owner's PCs
// make, republish and hand out keys; then seal the name and this PC's plain documents.

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/endpoint_claims.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/server/calls.hpp"
#include "app/server/records.hpp"
#include "base/try.hpp"

namespace montaro::keys {
namespace {

using server::KeyMember;
using server::WorkspaceId;

using key_material::k_sealed_prefix;

// A key the service lists that can't be sealed to counts as none.
bool usable_key(std::string_view text) {
  auto key = key_material::parse_public_key(text);
  return key && key_material::seal_to_key(*key, {}, key_material::labels::key_test);
}

// Uploads the held epochs just above the service's, in order, as this account's only copies.
base::Status republish(const RoundContext& context, WorkspaceId ws, std::int64_t from,
                       const std::map<std::int64_t, key_material::Secret>& held) {
  for (std::int64_t epoch = from; held.contains(epoch); ++epoch) {
    MONTARO_TRY(auto public_key, key_material::parse_public_key(context.user_public));
    MONTARO_TRY(auto sealed,
                key_material::seal_to_key(public_key, held.at(epoch).bytes(),
                                          key_material::labels::workspace_key_label(ws, epoch)));
    const server::WsKeysUpload upload{epoch, {{context.user_id.value, std::move(sealed)}}, true};
    if (auto put = server::put_workspace_keys(context.client, ws, upload); !put) return put;
  }
  return {};
}

// A key for the next epoch, for this account and every member trusted with the key it shows;
// the first one trusts every member as they are.
base::Status make_next_key(const RoundContext& context, const KeyHooks& hooks, WorkspaceId ws,
                           const server::WsKeys& keys) {
  const bool first = keys.epoch == 0;
  std::map<server::UserId, core::TrustEntry> trust;
  {
    auto connection = context.state.lock_database();
    if (first) {
      for (const KeyMember& m : keys.members) {
        if (m.user_id == context.user_id) continue;
        trust_member_key(*connection, ws, m.user_id, m.public_key, std::nullopt);
      }
    }
    trust = ws_trust(*connection, ws);
  }
  std::vector<KeyRecipient> recipients{{context.user_id, context.user_public}};
  for (const KeyMember& m : keys.members) {
    if (m.user_id == context.user_id || !m.public_key) continue;
    auto entry = trust.find(m.user_id);
    if (entry != trust.end() && !entry->second.gone && entry->second.public_key == m.public_key) {
      recipients.push_back({m.user_id, *m.public_key});
    }
  }
  if (auto made = new_ws_key(context.state, context.client, recipients, ws, keys.epoch + 1);
      !made) {
    return made;
  }
  log_security(
      hooks, context.state,
      first ? "This workspace is now end-to-end encrypted" : "This workspace has a new key", ws);
  return {};
}

void seal_name(const RoundContext& context, const server::Workspace& workspace) {
  if (workspace.name.starts_with(k_sealed_prefix)) return;
  const std::string label = key_material::labels::workspace_name_label(workspace.id);
  const key_material::SealOutcome sealed = seal_ws_text(
      context.state.services().keys, workspace.id, workspace.name, key_material::as_bytes(label));
  if (sealed.kind != key_material::SealOutcome::Kind::sealed) return;
  (void)server::put_workspace(context.client, workspace.id, sealed.text);  // retried next round
}

bool owner_may_seal(std::string_view doc_id) {
  for (std::string_view kind : {"series:", "project:", "note:", "task:"}) {
    if (doc_id.starts_with(kind)) return true;
  }
  return false;
}

// Seals the plain documents this PC may seal, once per workspace, until none fails. Other PCs'
// documents of the owner's kinds only with `owner_kinds`: in the round that turns encryption on,
// while every plain body still dates from before the key. Later, anyone who can reach the service
// could have written one, and sealing it would make it read as a member's.
base::Status seal_plain_docs(const RoundContext& context, const server::Workspace& workspace,
                             bool owner_kinds) {
  const WorkspaceId ws = workspace.id;
  const std::string mark = "e2e_clean_" + std::to_string(ws.value);
  {
    auto connection = context.state.lock_database();
    auto done = core::read_setting(*connection, mark);
    if (done && *done) return {};
  }
  key_material::KeyCache& held = context.state.services().keys;
  if (!held.ws_key(ws, held.current_ws_epoch(ws).value_or(0))) return {};
  MONTARO_TRY(auto docs, documents::fetch_workspace_docs(context.client, ws));
  int failed = 0;
  for (const server::Doc& doc : docs) {
    if (doc.body.starts_with(k_sealed_prefix)) continue;
    if (doc.device_id.value != context.device_id && !(owner_kinds && owner_may_seal(doc.id)))
      continue;
    if (!documents::put_workspace_doc(context.client, ws, doc.id, doc.scope.value_or("ws"),
                                      doc.body)) {
      ++failed;
    }
  }
  if (failed == 0) {
    auto connection = context.state.lock_database();
    (void)core::write_setting(*connection, mark, "1");
  }
  return {};
}

}  // namespace

base::Status sync_ws_keys(const RoundContext& context, const KeyHooks& hooks,
                          const server::Workspace& workspace, key_material::KeyStatus& status) {
  const WorkspaceId ws = workspace.id;
  MONTARO_TRY(auto listed, server::get_workspace_keys(context.client, ws));
  server::WsKeys& keys = listed;
  for (KeyMember& m : keys.members) {
    if (m.public_key && !usable_key(*m.public_key)) m.public_key.reset();
  }
  key_material::KeyCache& cache = context.state.services().keys;
  {
    auto connection = context.state.lock_database();
    import_ws_keys(cache, &*connection, ws, keys);
  }
  const bool owner = workspace.role == server::WorkspaceRole::owner;
  const bool have = keys.epoch > 0 && cache.ws_key(ws, keys.epoch).has_value();

  if (!owner) {
    if (keys.epoch > 0 && !have) status.no_key.push_back(open_ws_name(cache, ws, workspace.name));
    return seal_plain_docs(context, workspace, false);
  }

  const std::map<std::int64_t, key_material::Secret> held = cache.held_ws_keys(ws);
  // Held epochs above the service's with the next one missing can never be republished: the
  // gap is filled with a new key instead, after which the rest goes up in the next round.
  bool gap = false;
  if (!held.empty() && held.rbegin()->first > keys.epoch) {
    if (held.contains(keys.epoch + 1)) {
      if (auto done = republish(context, ws, keys.epoch + 1, held); !done) return done;
      seal_name(context, workspace);
      return seal_plain_docs(context, workspace, false);
    }
    gap = true;
  }

  const bool turns_on = keys.epoch == 0;
  if (turns_on || (!have && keys.mine.empty()) || gap) {
    if (auto made = make_next_key(context, hooks, ws, keys); !made) {
      if (gap) status.no_key.push_back(open_ws_name(cache, ws, workspace.name));
      return made;
    }
  } else if (have) {
    if (auto kept = keep_member_trust(context, hooks, workspace, keys, status); !kept) return kept;
  }
  seal_name(context, workspace);
  return seal_plain_docs(context, workspace, turns_on);
}

WorkspaceUpkeep workspace_key_upkeep(KeyHooks hooks) {
  return [hooks = std::move(hooks)](const RoundContext& context, const server::Workspace& workspace,
                                    key_material::KeyStatus& status) {
    if (auto done = sync_ws_keys(context, hooks, workspace, status); !done) return done;
    return publish_endpoint_claim(context, workspace.id);
  };
}

}  // namespace montaro::keys
