#pragma once
// What the application state holds of the running transfer engine: the engine proper (store,
// endpoint, access registry, publish lock) and a way to stop what serves it. The share service
// makes the one real handle; tests may hold a stand-in without an engine.

namespace montaro::engine {
class TransferEngine;
}

namespace montaro::core {

class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  // Shuts the engine down; called once when the program quits.
  virtual void stop() {}
  // The engine proper; null in a stand-in.
  virtual engine::TransferEngine* transfer() { return nullptr; }
};

}  // namespace montaro::core
