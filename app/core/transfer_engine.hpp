#pragma once
// What the application state holds of the running transfer engine. The engine's own operations
// are declared by the engine; this is the handle type the set-once cell carries.

namespace montaro::core {

class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  // Shuts the engine down; called once when the program quits.
  virtual void stop() {}
};

}  // namespace montaro::core
