#pragma once
// The key upkeep round: keeps this PC's end-to-end keys in step with the service and records what
// it found for the encryption status. One task runs the rounds, so two never overlap.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>

#include "app/key_material/key_status.hpp"
#include "app/runtime/timers.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}
namespace montaro::server {
class ApiClient;
struct Workspace;
}

namespace montaro::keys {

inline constexpr std::string_view k_server_old_text =
    "Montaro's server needs updating before your workspaces can be encrypted.";

// What the round knows when it visits one workspace.
struct RoundContext {
  core::AppState& state;
  const server::ApiClient& client;
  server::UserId user_id;
  std::int64_t device_id;  // -1: none
  std::string user_public;  // empty while the key store holds no user secret
};

// Brings one workspace's keys up to date, extending the round's status.
using WorkspaceUpkeep = std::function<base::Status(const RoundContext&, const server::Workspace&,
                                                   key_material::KeyStatus&)>;

// One round. `workspace_upkeep` may be empty (nothing is done per workspace). Its service
// requests and the database run on the blocking pool; making sure of the user key and the visit
// of the workspaces each run as one job on the key-making strand (key_jobs.hpp), so a workspace
// being created is keyed and named before the round lists it. `workspace_upkeep` must outlive
// the call.
boost::asio::awaitable<base::Result<key_material::KeyStatus>> key_upkeep(
    core::App& app, core::AppState& state, const WorkspaceUpkeep& workspace_upkeep);

// Puts a round's outcome into the status slot: a status replaces it, a failure only replaces the
// error (on an empty record when there was none).
void record_round(key_material::KeyStatusSlot& slot, base::Result<key_material::KeyStatus> outcome);

// Starts the task on the runtime and returns at once: a round at once, then one 30 seconds (on
// `timers`) after the previous ended, or at once after a wake-up of the state's `key_wake`; each
// round ends with `keys-changed` into `key_status`. A round's blocking steps run on the blocking
// pool; between them, and between rounds, the task holds no thread. It ends when the runtime
// stops. Needs the state installed.
void start_key_upkeep(core::App& app, runtime::Timers& timers, WorkspaceUpkeep workspace_upkeep);
// The same on the application's timers with the workspace key upkeep of this build.
void start_key_upkeep(core::App& app);

}  // namespace montaro::keys
