#pragma once
// The engine handle of this PC: its node key, its blob store, the address it is reached at, the
// locks that serialise publishing per key, and the access registry that learns what each share
// holds.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/ticket.hpp"

namespace montaro::engine {

class NodeAccess;
namespace net {
class Endpoint;
}

// What the access registry needs to hear from publishing.
class ShareRegistry {
 public:
  virtual ~ShareRegistry() = default;
  virtual void register_share(std::string_view key, std::set<blobs::Hash> roots,
                              std::set<blobs::Hash> children) = 0;
  virtual void unregister_share(std::string_view key) = 0;
};

class TransferEngine {
 public:
  TransferEngine(blobs::NodeKey key, std::unique_ptr<blobs::BlobStore> store);

  const blobs::NodeKey& key() const { return key_; }
  blobs::BlobStore& store() { return *store_; }
  // Held for a whole publish or forget of one key: a forget waits for that key's publish, while
  // publishes of other keys go on beside it, so one slow folder holds no other back.
  std::unique_lock<std::mutex> lock_publishing(std::string_view key);

  // This PC's endpoint id with the relay and direct addresses it is reachable at now; with an
  // endpoint, its relay is the one the endpoint uses.
  blobs::EndpointAddress address() const;
  void set_reachable(std::optional<std::string> relay_url,
                     std::vector<blobs::SocketAddress> direct);

  ShareRegistry* registry() const { return registry_; }
  void set_registry(ShareRegistry* registry) { registry_ = registry; }

  // A restricted engine's access registry; publishing reaches it through registry().
  const std::shared_ptr<NodeAccess>& access() const { return access_; }
  void set_access(std::shared_ptr<NodeAccess> access);

  // The peer-to-peer endpoint fetches dial through; null until the engine is connected.
  const std::shared_ptr<net::Endpoint>& endpoint() const { return endpoint_; }
  void set_endpoint(std::shared_ptr<net::Endpoint> endpoint) { endpoint_ = std::move(endpoint); }

 private:
  blobs::NodeKey key_;
  std::unique_ptr<blobs::BlobStore> store_;
  std::mutex publish_locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> publish_locks_;  // never shrinks: a few per share
  mutable std::mutex address_mutex_;
  std::optional<std::string> relay_url_;
  std::vector<blobs::SocketAddress> direct_;
  ShareRegistry* registry_ = nullptr;
  std::shared_ptr<NodeAccess> access_;
  std::shared_ptr<net::Endpoint> endpoint_;
};

// The ticket of a collection root (hash-sequence format) with this PC's current address.
base::Result<std::string> ticket_for_root(const TransferEngine& engine, std::string_view root);

}  // namespace montaro::engine
