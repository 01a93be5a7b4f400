/*
 * Holds what publishing and ticket making share: one lock per key, found under one mutex, and the
 * reachable address, guarded by another. A ticket carries the address as it stood when
 * ticket_for_root ran, so set_reachable has to come first.
 */
#include "engine/transfer_engine.hpp"

#include "base/try.hpp"
#include "engine/net/peer.hpp"
#include "engine/node_access.hpp"

namespace montaro::engine {

TransferEngine::TransferEngine(blobs::NodeKey key, std::unique_ptr<blobs::BlobStore> store)
    : key_(std::move(key)), store_(std::move(store)) {}

std::unique_lock<std::mutex> TransferEngine::lock_publishing(std::string_view key) {
  std::mutex* lock = nullptr;
  {
    std::lock_guard held(publish_locks_mutex_);
    auto found = publish_locks_.find(key);
    if (found == publish_locks_.end())
      found = publish_locks_.emplace(std::string(key), std::make_unique<std::mutex>()).first;
    lock = found->second.get();
  }
  // Waits only after the map's mutex is released, so a busy key doesn't block others. The pointer
  // stays good because the mutex lives on the heap and its entry is never erased.
  return std::unique_lock(*lock);
}

blobs::EndpointAddress TransferEngine::address() const {
  std::lock_guard lock(address_mutex_);
  // The endpoint's relay follows sign-in and relays that can't be reached: a ticket names the
  // one it uses now.
  return {key_.public_key(), endpoint_ ? endpoint_->relay_in_use() : relay_url_, direct_};
}

void TransferEngine::set_reachable(std::optional<std::string> relay_url,
                                   std::vector<blobs::SocketAddress> direct) {
  std::lock_guard lock(address_mutex_);
  relay_url_ = std::move(relay_url);
  direct_ = std::move(direct);
}

void TransferEngine::set_access(std::shared_ptr<NodeAccess> access) {
  access_ = std::move(access);
  // A raw pointer into what access_ owns, so the two change together; a null access clears both.
  registry_ = access_.get();
}

base::Result<std::string> ticket_for_root(const TransferEngine& engine, std::string_view root) {
  MONTARO_TRY(auto hash, blobs::parse_hash(root));
  return blobs::ticket_text({engine.address(), {hash, blobs::BlobFormat::hash_seq}});
}

}  // namespace montaro::engine
