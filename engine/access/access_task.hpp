#pragma once
// Serving peers: the provider puts every connection and request to the access task, which judges
// them against the registry and logs refusals; each allowed fetch gets a follower that writes the
// send log and keeps the request log up to date until the request's updates end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/access/node_access.hpp"
#include "engine/blob_store.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine {

inline constexpr std::size_t provider_event_capacity = 64;

// The threads of one access task and its followers. Each waits on a channel, so they get threads
// of their own rather than the runtime's pools. Closing ends the event channel and every update
// stream still followed; destruction closes, then joins everything.
class AccessTasks {
 public:
  AccessTasks() = default;
  ~AccessTasks();
  AccessTasks(const AccessTasks&) = delete;
  AccessTasks& operator=(const AccessTasks&) = delete;

  void spawn(std::function<void()> task);
  // Updates cut off here read as the end of their request.
  void watch(std::shared_ptr<net::UpdateStream> updates);
  void watch(std::shared_ptr<net::ProviderEvents> events);
  void close();
  // Joins every thread; the channels must have ended (close() does that).
  void join();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Worker> threads_;
  std::vector<std::weak_ptr<net::UpdateStream>> updates_;
  std::vector<std::weak_ptr<net::ProviderEvents>> events_;
  bool closed_ = false;
};

// Whether a fetch reaches into the children of a hash sequence: anything but {0: any}, {1: none}.
bool reaches_children(const net::RangeSpec& ranges);

// Creates the provider's event channel (room for 64), starts the access task and hands back the
// sending end for the provider. The store must outlive `tasks`.
std::shared_ptr<net::ProviderEvents> spawn_access_task(AccessTasks& tasks,
                                                       std::shared_ptr<NodeAccess> access,
                                                       BlobStore& store);

// Handles events in arrival order until the channel is closed; followers go to `tasks`.
void access_task(net::ProviderEvents& events, const std::shared_ptr<NodeAccess>& access,
                 BlobStore& store, AccessTasks& tasks);

void follow_fetch(NodeAccess& access, BlobStore& store, const Hash& hash,
                  const net::RangeSpec& ranges, bool children, std::uint64_t connection_id,
                  std::uint64_t request_id, net::UpdateStream& updates);
void follow_fetch_many(std::vector<Hash> hashes, NodeAccess& access, std::uint64_t connection_id,
                       std::uint64_t request_id, net::UpdateStream& updates);

}  // namespace montaro::engine
