/*
 * Picks a workspace key from the shared cache and seals, opens or derives names with it. Sealing
 * goes by the workspace's current epoch, opening by the epoch written in the sealed text, and
 * blind names by the lowest epoch held. Keys are copied out of the cache, so the cryptographic
 * work runs without its lock. A missing key is an ordinary result here, reported as an outcome, a
 * placeholder or no value.
 */
#include "app/key_material/workspace_crypto.hpp"

#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/server/records.hpp"

namespace montaro::key_material {
namespace {

constexpr std::string_view k_locked_name = "Locked workspace";

// The key of the epoch a sealed text names, or none.
std::optional<Secret> key_for(KeyCache& cache, server::WorkspaceId workspace,
                              std::string_view sealed) {
  // The text's own epoch decides, not the current one: a text sealed under epoch 2 still opens
  // when the workspace is at epoch 5, as long as key 2 is held.
  const auto epoch = sealed_epoch(sealed);
  if (!epoch) return std::nullopt;
  return cache.ws_key(workspace, *epoch);
}

}  // namespace

SealOutcome seal_ws_text(KeyCache& store, server::WorkspaceId workspace,
                         std::string_view plaintext, std::span<const std::uint8_t> associated) {
  std::optional<std::int64_t> epoch;
  std::optional<Secret> key;
  {
    auto cache = store.lock();
    if (auto found = cache->current_epochs.find(workspace); found != cache->current_epochs.end()) {
      epoch = found->second;
    }
    // Epoch 0 means the workspace does not seal, so no key is looked up and the code below sorts
    // out the outcome.
    if (epoch && *epoch != 0) {
      if (auto keys = cache->ws_keys.find(workspace); keys != cache->ws_keys.end()) {
        if (auto held = keys->second.find(*epoch); held != keys->second.end()) key = held->second;
      }
    }
  }
  if (key) return {SealOutcome::Kind::sealed, seal_text(*key, *epoch, plaintext, associated)};

  // No key was found, so the cache is read again only to tell the reasons apart; the first lock
  // was released at the end of its block.
  auto cache = store.lock();
  const auto found = cache->current_epochs.find(workspace);
  if (found == cache->current_epochs.end()) return {SealOutcome::Kind::unknown_workspace, {}};
  const auto keys = cache->ws_keys.find(workspace);
  const bool holds_keys = keys != cache->ws_keys.end() && !keys->second.empty();
  // Plaintext may be stored only when both signs agree. Epoch 0 with a key for epoch 3 still held
  // gives `key_missing`, not `unsealed`.
  if (found->second == 0 && !holds_keys) return {SealOutcome::Kind::unsealed, {}};
  return {SealOutcome::Kind::key_missing, {}};
}

std::string open_ws_name(KeyCache& cache, server::WorkspaceId workspace, std::string_view name) {
  if (!name.starts_with("e1:")) return std::string(name);
  const auto key = key_for(cache, workspace, name);
  if (!key) return std::string(k_locked_name);
  auto opened = open_sealed_text(*key, name, as_bytes(labels::workspace_name_label(workspace)));
  if (!opened) return std::string(k_locked_name);
  return std::move(opened).value();
}

bool ws_seals(KeyCache& store, server::WorkspaceId workspace) {
  auto cache = store.lock();
  if (auto epoch = cache->current_epochs.find(workspace);
      epoch != cache->current_epochs.end() && epoch->second >= 1) {
    return true;
  }
  // A held key counts even when the current epoch is unknown or 0, so losing the epoch doesn't
  // make plain bodies acceptable again.
  const auto keys = cache->ws_keys.find(workspace);
  return keys != cache->ws_keys.end() && !keys->second.empty();
}

DocOpening open_ws_doc(KeyCache& cache, server::WorkspaceId workspace, server::Doc& doc) {
  if (!doc.body.starts_with(k_sealed_prefix)) {
    // Anyone who can reach the service can write a plain body, so where documents are sealed
    // one is no member's word.
    if (doc.body.empty() || !ws_seals(cache, workspace)) return DocOpening::plain;
    doc.body.clear();
    return DocOpening::unsealed;
  }
  const auto key = key_for(cache, workspace, doc.body);
  if (!key) {
    // Cleared on failure so that a caller who ignores the result doesn't take the sealed text for
    // the document's content.
    doc.body.clear();
    return DocOpening::unopenable;
  }
  // The label ties the body to its workspace, document and scope, and must match the one used for
  // sealing. An absent scope counts as an empty one.
  const std::string associated =
      labels::document_label(workspace, doc.id, doc.scope.value_or(std::string()));
  auto opened = open_sealed_text(*key, doc.body, as_bytes(associated));
  if (!opened) {
    doc.body.clear();
    return DocOpening::unopenable;
  }
  doc.body = std::move(opened).value();
  return DocOpening::opened;
}

std::optional<std::string> blind_name(KeyCache& store, server::WorkspaceId workspace,
                                      std::string_view label, std::string_view value) {
  std::optional<Secret> key;
  {
    auto cache = store.lock();
    if (auto keys = cache->ws_keys.find(workspace);
        keys != cache->ws_keys.end() && !keys->second.empty()) {
      // The map is ordered by epoch, so `begin` is the lowest: with keys 2 and 5 held it takes 2,
      // and adding 6 changes no name.
      key = keys->second.begin()->second;
    }
  }
  if (!key) return std::nullopt;
  // For label `tag`, workspace 7 and value `x`, the fixed prefix is followed by `|tag|7|x`.
  // Changing the order or the separators would change the names derived so far.
  std::string message(labels::blind_name);
  message += '|';
  message += label;
  message += '|';
  message += std::to_string(workspace.value);
  message += '|';
  message += value;
  return hex32(hmac_sha256(key->bytes(), as_bytes(message)));
}

}  // namespace montaro::key_material
