#pragma once
// The process-wide key store in memory. Hold its lock only for a lookup or an update: never across
// a database statement, a service request, a wait or cryptographic work. A holder of the database
// lock may take it; a holder of it never takes the database lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "app/keys/secret.hpp"
#include "app/server/ids.hpp"

namespace montaro::keys::detail {

struct KeyCacheFields {
  std::optional<Secret> device_key;
  std::optional<Secret> user_key;
  // 0: the workspace does not seal. Filled only from the service, never stored.
  std::map<server::WorkspaceId, std::int64_t> current_epochs;
  std::map<server::WorkspaceId, std::map<std::int64_t, Secret>> ws_keys;
};

class KeyCache {
 public:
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

 private:
  std::mutex mutex_;
  KeyCacheFields fields_;
};

// Created empty on first use.
KeyCache& key_cache();

}  // namespace montaro::keys::detail
