#pragma once
// The keys this PC holds, in memory: this PC's device secret, the account's user secret and each
// workspace's keys by epoch. One per application (`core::AppServices::keys`); the rows behind it
// are in `e2e_keys` (key_store.hpp).
//
// Its lock is held only for a lookup or an update: never across a database statement, a service
// request, a wait or cryptographic work. A holder of the database lock may take it; a holder of
// it never takes the database lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/key_material/secret.hpp"
#include "app/server/ids.hpp"

namespace montaro::key_material {

struct KeyCacheFields {
  std::optional<Secret> device_key;
  std::optional<Secret> user_key;
  // 0: the workspace does not seal. Filled only from the service, never stored.
  std::map<server::WorkspaceId, std::int64_t> current_epochs;
  std::map<server::WorkspaceId, std::map<std::int64_t, Secret>> ws_keys;
};

class KeyCache {
 public:
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // For a look at several fields at once.
  class Lock {
   public:
    explicit Lock(KeyCache& cache) : lock_(cache.mutex_), fields_(&cache.fields_) {}
    KeyCacheFields* operator->() const { return fields_; }
    KeyCacheFields& operator*() const { return *fields_; }

   private:
    std::unique_lock<std::mutex> lock_;
    KeyCacheFields* fields_;
  };
  Lock lock() { return Lock(*this); }

  void set_user_key(const Secret& secret);
  // Empties the user and workspace keys; this PC's device key stays.
  void clear();
  // A copy of the user secret, or none while this PC doesn't hold it.
  std::optional<Secret> user_secret();
  // The public key text of the user secret, or none while this PC doesn't hold it.
  std::optional<std::string> user_key_public_text();
  std::optional<Secret> ws_key(server::WorkspaceId workspace, std::int64_t epoch);
  // Every key held for the workspace, by epoch.
  std::map<std::int64_t, Secret> held_ws_keys(server::WorkspaceId workspace);
  // The current epoch as last learnt from the service (0: it does not seal), none before that.
  std::optional<std::int64_t> current_ws_epoch(server::WorkspaceId workspace);
  // Holds `key` for `epoch` and makes that epoch the current one.
  void hold_new_ws_key(server::WorkspaceId workspace, std::int64_t epoch, const Secret& key);
  // Drops the workspace's keys and its current epoch.
  void forget_ws(server::WorkspaceId workspace);
  // Replaces everything at once.
  void replace(KeyCacheFields fields);

 private:
  std::mutex mutex_;
  KeyCacheFields fields_;
};

}  // namespace montaro::key_material
