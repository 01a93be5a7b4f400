/*
 * Holds the parts of a running engine and stops them in a fixed order: the endpoint, which feeds
 * the access tasks, then the tasks themselves. An atomic flag lets one caller do the work and
 * makes the reachability answer false from the moment stopping begins.
 */
#include "app/core/transfer_engine.hpp"

#include "engine/access_task.hpp"
#include "engine/net/peer.hpp"
#include "engine/node_access.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::core {

RunningEngine::RunningEngine(std::unique_ptr<engine::TransferEngine> engine,
                             std::shared_ptr<engine::NodeAccess> access,
                             std::unique_ptr<engine::AccessTasks> tasks,
                             std::shared_ptr<engine::net::Endpoint> endpoint)
    : engine_(std::move(engine)),
      access_(std::move(access)),
      tasks_(std::move(tasks)),
      endpoint_(std::move(endpoint)) {}

// Stops before the members are destroyed, so the tasks are joined while the engine they serve
// still exists.
RunningEngine::~RunningEngine() { stop(); }

void RunningEngine::stop() {
  // The exchange sets the flag and reads its old value in one step, so of two threads calling
  // together only one goes on.
  if (stop_requested_.exchange(true)) return;
  // The endpoint first: its provider is what feeds the access task.
  if (endpoint_) endpoint_->shutdown();
  if (tasks_) {
    // Closed before the join, which waits for the tasks to end.
    tasks_->close();
    tasks_->join();
  }
}

bool RunningEngine::reachable_from_outside() const {
  return !stop_requested_.load() && endpoint_ && endpoint_->reachable_from_outside();
}

}  // namespace montaro::core
