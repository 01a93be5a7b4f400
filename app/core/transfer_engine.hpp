#pragma once
// What the application state holds of the running transfer engine: the engine proper (store,
// endpoint, access registry, publish lock) and a way to stop what serves it. The share service
// makes the one real handle (`RunningEngine`); tests may hold a stand-in without an engine.

#include <atomic>
#include <memory>
#include <mutex>

namespace montaro::engine {
class TransferEngine;
class NodeAccess;
class AccessTasks;
namespace net {
class Endpoint;
}
}  // namespace montaro::engine

namespace montaro::core {

class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  // Shuts the engine down; called once when the program quits.
  virtual void stop() {}
  // The engine proper; null in a stand-in.
  virtual engine::TransferEngine* transfer() { return nullptr; }
};

// The engine as the share service started it: the engine proper with its store, the access
// registry, the access task with its followers, and the endpoint whose provider feeds that task.
// Stopping shuts the endpoint down (no more connections, requests or relay link) and then waits
// for the access task; it blocks, so it runs off the endpoint's and the task workers' threads.
class RunningEngine final : public TransferEngine {
 public:
  RunningEngine(std::unique_ptr<engine::TransferEngine> engine,
                std::shared_ptr<engine::NodeAccess> access,
                std::unique_ptr<engine::AccessTasks> tasks,
                std::shared_ptr<engine::net::Endpoint> endpoint);
  ~RunningEngine() override;
  RunningEngine(const RunningEngine&) = delete;
  RunningEngine& operator=(const RunningEngine&) = delete;

  // Once; a second call (or one while the first runs) returns at once.
  void stop() override;
  engine::TransferEngine* transfer() override { return engine_.get(); }
  const std::shared_ptr<engine::NodeAccess>& access() const { return access_; }
  // Whether peers outside this network can reach it now; false once stopped.
  bool reachable_from_outside() const;
  bool stopped() const { return stop_requested_.load(); }

 private:
  // Built in this order; the store inside `engine_` outlives the task and the endpoint serving it.
  std::unique_ptr<engine::TransferEngine> engine_;
  std::shared_ptr<engine::NodeAccess> access_;
  std::unique_ptr<engine::AccessTasks> tasks_;
  std::shared_ptr<engine::net::Endpoint> endpoint_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace montaro::core
