#pragma once
// Starting end-to-end encryption over for the whole account: a new user key and recovery key,
// uploaded with a reset, then every key of this PC but its device key replaced by the new one.
//
// The new secret and its recovery key are stored (the secret as a pending row) before anything
// leaves the PC, and the old keys are only dropped in the same transaction that stores the new
// one, so a failure or crash at any point leaves this PC with the old key or the new one.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/database.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}
namespace montaro::server {
class ApiClient;
}

namespace montaro::keys {

// Named points of a start-over where tests can make it stop, as a crash there would.
enum class StartOverPoint {
  pending_stored,    // the new secret and recovery key are on disk; nothing was sent
  uploaded,          // the service holds the new keys; nothing local has changed
  old_forgotten,     // inside the final transaction: the old keys are deleted
  new_stored,        // inside it: the new user key is stored
  recovery_written,  // inside it: the recovery key waits to be saved; not yet committed
  committed,         // the database holds the new state; memory doesn't yet
};

struct StartOverHooks {
  // Called at each point; an error stops the start-over there with that error.
  std::function<base::Status(StartOverPoint)> at;
};

// A local failure comes back as its own outermost message; a failed upload as the service call's
// whole error, for the caller to put into words. Runs as one job on the key-making strand
// (key_jobs.hpp); `client` and `hooks` must outlive the call.
boost::asio::awaitable<base::Status> start_over(core::App& app, core::AppState& state,
                                                const server::ApiClient& client,
                                                const StartOverHooks& hooks = {});

// Finishes a start-over that stopped after its upload: when the pending secret is the one whose
// public key the account now has, it replaces every key of this PC but the device key. The
// recovery keys stay where they are, but a waiting-to-be-saved one that doesn't open `backup` (the
// account's recovery backup) is dropped. True when it did so.
base::Result<bool> finish_pending_start_over(core::AppState& state, std::string_view account_key,
                                             const std::optional<std::string>& backup);

}  // namespace montaro::keys
