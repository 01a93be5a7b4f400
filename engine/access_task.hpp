#pragma once
// Serving peers: the provider puts every connection and request to the access task, which judges
// them against the registry and logs refusals; each allowed fetch gets a follower that writes the
// send log and keeps the request log up to date until the request's updates end. The task and its
// followers are coroutines on one strand of the executors handed in, with store reads on their
// blocking pool, however many peers and requests there are.

#include <cstddef>
#include <memory>

#include "base/executors.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/net/peer.hpp"
#include "engine/node_access.hpp"

namespace montaro::engine {

inline constexpr std::size_t provider_event_capacity = 64;

// Where one access task and its followers run. Closing ends the event channel and every update
// stream still followed; destruction closes, then joins. The owner of `executors` stops them only
// after the join.
class AccessTasks {
 public:
  explicit AccessTasks(base::Executors executors);
  ~AccessTasks();
  AccessTasks(const AccessTasks&) = delete;
  AccessTasks& operator=(const AccessTasks&) = delete;

  void close();
  // Waits until the task and every follower ended; the channels must have ended (close() does
  // that).
  void join();

  struct Impl;

 private:
  friend std::shared_ptr<net::ProviderEvents> spawn_access_task(AccessTasks& tasks,
                                                                std::shared_ptr<NodeAccess> access,
                                                                blobs::BlobStore& store);
  std::unique_ptr<Impl> impl_;
};

// Whether a fetch reaches into the children of a hash sequence: anything but {0: any}, {1: none}.
bool reaches_children(const net::RangeSpec& ranges);

// Creates the provider's event channel (room for 64), starts the access task and hands back the
// sending end for the provider. Events are handled in arrival order until the channel is closed.
// The store must outlive `tasks`.
std::shared_ptr<net::ProviderEvents> spawn_access_task(AccessTasks& tasks,
                                                       std::shared_ptr<NodeAccess> access,
                                                       blobs::BlobStore& store);

}  // namespace montaro::engine
