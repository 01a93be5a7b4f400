#pragma once
// Starting the transfer engine: its blob store in node-store, the node key of device.key, the
// endpoint with the chosen relay, and serving peers through the access task under the registry.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/transfer_engine.hpp"
#include "base/error.hpp"
#include "base/executors.hpp"
#include "base/timers.hpp"
#include "engine/blobs/ticket.hpp"

namespace montaro::engine {
class NodeAccess;
}

namespace montaro::shares {

struct EngineStart {
  std::filesystem::path node_store;  // the blob store's folder, with blobs.db
  std::filesystem::path key_file;    // device.key
  // The relays the endpoint registers with and is dialed through, in order: the first that can
  // be reached is used. With the session token they ask for; none: direct addresses only.
  std::vector<std::string> relays;
  std::string relay_token;
  // CA certificates an https relay may chain to besides the system's (a test run's); empty: none.
  std::string relay_ca_file;
  // Where peers connect directly; port 0 picks one.
  std::optional<engine::blobs::SocketAddress> listen;
  // How long the start waits for the endpoint to be online before it goes on regardless.
  std::chrono::milliseconds online_wait = std::chrono::seconds(10);
  // What the endpoint's deadlines and back-offs count on; none: real timers on its own threads.
  std::shared_ptr<base::Timers> timers = nullptr;
};

// Blocking: on the blocking pool. Whatever was built before a failing step is released. The
// endpoint and the access task run on `executors`, which are stopped only after the engine.
base::Result<std::shared_ptr<core::RunningEngine>> start_engine(const EngineStart& start, base::Executors executors,
                                                                std::shared_ptr<engine::NodeAccess> access);

// The relays for the endpoint, in order: the relays in use, else the service's own relay at its
// address (the relays the endpoint knows by default). None without a session token, which the
// relay asks for.
std::vector<std::string> chosen_relays(const std::vector<std::string>& relays_in_use,
                                       const std::string& service_url,
                                       const std::optional<std::string>& session_token);

}  // namespace montaro::shares
