/*
 * Starts the transfer engine: makes the folders, opens the blob store, loads the node key, starts
 * the access task, binds the network endpoint and hands the parts over as one running engine. A
 * step that fails returns its error, and what was built so far is destroyed on the way out. The
 * order matters, because the endpoint needs the key, the store's address and the access task's
 * event channel when it is bound.
 */
#include "app/shares/engine_start.hpp"

#include <thread>

#include "base/try.hpp"
#include "engine/access_task.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/net/peer.hpp"
#include "engine/node_access.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::shares {

namespace fs = std::filesystem;

namespace {

base::Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return base::fail(base::Error("can't create " + folder.string()).caused_by(ec.message()));
  return {};
}

// Online: with a relay, once its link stands; without one, once bound.
void wait_online(const engine::net::Endpoint& endpoint, bool with_relay,
                 std::chrono::milliseconds limit) {
  if (!with_relay) return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Running out of time is not an error: the start goes on without the relay link. Polling every
  // 20 ms can overrun the limit by about one sleep.
  while (!endpoint.reachable_from_outside() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

base::Result<std::shared_ptr<core::RunningEngine>> start_engine(
    const EngineStart& start, base::Executors executors,
    std::shared_ptr<engine::NodeAccess> access) {
  MONTARO_TRY_VOID(make_folder(start.node_store));
  MONTARO_TRY_VOID(make_folder(start.key_file.parent_path()));
  MONTARO_TRY(auto store, engine::blobs::BlobStore::open(start.node_store));
  MONTARO_TRY(auto key, engine::blobs::load_node_key(start.key_file));

  // The store moves into the engine here, so later steps must reach it through transfer. The
  // engine is on the heap, so the store's address stays valid when the pointer is moved at the
  // end.
  auto transfer = std::make_unique<engine::TransferEngine>(key, std::move(store));
  transfer->set_access(access);
  auto tasks = std::make_unique<engine::AccessTasks>(executors);
  auto events = engine::spawn_access_task(*tasks, access, transfer->store());
  std::optional<std::string> first_relay;
  if (!start.relays.empty()) first_relay = start.relays.front();
  engine::net::EndpointOptions options{
      key, start.listen, first_relay, start.relay_token, &transfer->store(), std::move(events),
      {}};
  options.timers = start.timers;
  options.relay_ca_file = start.relay_ca_file;
  // The first relay is the main one and the rest keep their order as fallbacks: a, b, c gives a,
  // then b and c.
  if (start.relays.size() > 1) options.fallback_relays.assign(start.relays.begin() + 1, start.relays.end());
  MONTARO_TRY(auto bound,
              engine::net::bind_endpoint(
                  executors, std::move(options)));  // the tasks close and join as they go
  std::shared_ptr<engine::net::Endpoint> endpoint = std::move(bound);
  wait_online(*endpoint, !start.relays.empty(), start.online_wait);

  // Read after the wait, so it reflects what the endpoint knows by then.
  auto address = endpoint->address();
  transfer->set_reachable(address.relay_url, address.direct);
  transfer->set_endpoint(endpoint);
  return std::make_shared<core::RunningEngine>(std::move(transfer), std::move(access),
                                               std::move(tasks), std::move(endpoint));
}

// Without a session token, or with an empty one, the result is empty even if relays are in use.
// Otherwise the relays in use win, and the service's own URL is the last resort. Given to
// start_engine, an empty list means no relay and no wait.
std::vector<std::string> chosen_relays(const std::vector<std::string>& relays_in_use,
                                       const std::string& service_url,
                                       const std::optional<std::string>& session_token) {
  if (!session_token || session_token->empty()) return {};
  if (!relays_in_use.empty()) return relays_in_use;
  return {service_url};
}

}  // namespace montaro::shares
