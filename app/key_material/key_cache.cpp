/*
 * Every operation works under the cache's one lock, and the lookups return copies, so their
 * results stay valid after another thread changes the maps. Workspace keys and current epochs are
 * kept apart: an epoch may be known as current while its key is not held.
 */
#include "app/key_material/key_cache.hpp"

#include "app/key_material/primitives.hpp"

namespace montaro::key_material {

void KeyCache::set_user_key(const Secret& secret) { lock()->user_key = secret; }

void KeyCache::clear() {
  auto held = lock();
  held->user_key.reset();
  held->ws_keys.clear();
  held->current_epochs.clear();
}

std::optional<Secret> KeyCache::user_secret() { return lock()->user_key; }

std::optional<std::string> KeyCache::user_key_public_text() {
  // The lock ends with this statement, so the public key is computed from the copy without holding
  // it.
  std::optional<Secret> secret = lock()->user_key;
  if (!secret) return std::nullopt;
  return public_key_text(*secret);
}

std::optional<Secret> KeyCache::ws_key(server::WorkspaceId workspace, std::int64_t epoch) {
  auto held = lock();
  // `find` rather than `[]`, so that asking about an unknown workspace adds no empty entry.
  auto found = held->ws_keys.find(workspace);
  if (found == held->ws_keys.end()) return std::nullopt;
  auto key = found->second.find(epoch);
  if (key == found->second.end()) return std::nullopt;
  return key->second;
}

std::map<std::int64_t, Secret> KeyCache::held_ws_keys(server::WorkspaceId workspace) {
  auto held = lock();
  auto found = held->ws_keys.find(workspace);
  if (found == held->ws_keys.end()) return {};
  return found->second;
}

std::optional<std::int64_t> KeyCache::current_ws_epoch(server::WorkspaceId workspace) {
  auto held = lock();
  auto found = held->current_epochs.find(workspace);
  if (found == held->current_epochs.end()) return std::nullopt;
  return found->second;
}

void KeyCache::hold_new_ws_key(server::WorkspaceId workspace, std::int64_t epoch,
                               const Secret& key) {
  auto held = lock();
  // Replaces a key already held for this epoch; keys of other epochs stay, so texts sealed with
  // them can still be opened.
  held->ws_keys[workspace].insert_or_assign(epoch, key);
  held->current_epochs[workspace] = epoch;
}

void KeyCache::forget_ws(server::WorkspaceId workspace) {
  auto held = lock();
  held->ws_keys.erase(workspace);
  held->current_epochs.erase(workspace);
}

void KeyCache::replace(KeyCacheFields fields) {
  // The old keys are wiped once the lock is released.
  {
    auto held = lock();
    std::swap(*held, fields);
  }
}

}  // namespace montaro::key_material
