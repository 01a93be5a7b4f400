#pragma once
// What the core commands need of subsystems that live elsewhere (end-to-end keys, activity,
// shares, the transfer engine). Start-up fills what exists; a hook left empty does the least this
// build can do without that subsystem, as each comment says, and never claims work it did not do.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/database.hpp"
#include "app/core/transfer_engine.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "app/shares/folder_match.hpp"
#include "app/shares/library_relink.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::commands {

// One member a new workspace key is sealed to.
struct TrustedMember {
  server::UserId user;
  std::string public_key;  // X25519, URL-safe base64 without padding
};

struct KeyServices {
  // Drops the previous account's key rows when another account signs in. It runs inside the
  // sign-in's transaction on the locked connection, so a later failure restores them; the
  // in-memory store is left to `clear_key_cache`, called only once the transaction committed.
  // Empty: nothing is dropped (a build without the key subsystem stores no account keys).
  std::function<base::Status(core::AppState&, core::Database&)> forget_all_keys;
  // Empties the state's in-memory user and workspace keys, keeping this PC's device key.
  std::function<void(core::AppState&)> clear_key_cache;
  // Starts the state's key upkeep round now. Empty: nothing to wake.
  std::function<void(core::AppState&)> wake_key_upkeep;
  // True when this PC holds the account's user key, false while it waits for approval, as a
  // coroutine that ends with the key's making. Empty: asks the service for the key endpoints; a
  // service without them answers 404 (passed on), one with them fails with the not-built
  // sentence, since this build cannot encrypt.
  std::function<boost::asio::awaitable<base::Result<bool>>(core::App&, core::AppState&,
                                                           const server::ApiClient&)>
      ensure_user_key;
  // Whether this PC ever held a user key for the account: then a 404 of the key endpoints is an
  // error, not a reason to create a plain-named workspace. Empty: a user row in `e2e_keys`.
  std::function<bool(core::AppState&)> ever_held_user_key;
  // The rest of sealing a new workspace; reached only when `ensure_user_key` answered true.
  std::function<base::Status(core::AppState&, core::Database&, server::WorkspaceId)> forget_ws_keys;
  // The X25519 public key of the user secret; none when the state's key store holds none.
  std::function<std::optional<std::string>(core::AppState&)> user_public_key;
  std::function<base::Status(core::AppState&, const server::ApiClient&, server::WorkspaceId,
                             const std::vector<TrustedMember>&)>
      new_ws_key;
  std::function<base::Status(const server::ApiClient&, server::WorkspaceId, const std::string&)>
      set_workspace_name;
  // Proves an accepted invite so a key holder hands over the workspace key, as a coroutine.
  // Empty: fails with the not-built sentence, which join_workspace only reports on the standard
  // error stream.
  std::function<boost::asio::awaitable<base::Status>(core::App&, core::AppState&,
                                                     const server::ApiClient&, server::WorkspaceId,
                                                     const std::optional<std::string>& secret)>
      join_ws_keys;
};

// One row of the activity log, newest first when listed.
struct ActivityRow {
  std::int64_t at = 0;
  std::string kind;
  std::string text;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};

struct ActivityServices {
  // Appends an entry. Empty: the row is written to `activity` (addresses hidden), the newest
  // 1000 kept, and "activity-changed" emitted; it is published nowhere.
  std::function<void(core::AppState&, const std::string& kind, const std::string& text,
                     std::optional<std::int64_t> workspace, std::optional<std::string> project)>
      log_activity;
  // Publishes this PC's recent activity of a workspace, as a coroutine that ends with the run.
  // Empty: nothing is published.
  std::function<boost::asio::awaitable<void>(core::App&, core::AppState&, server::WorkspaceId)>
      publish_activity;
};

struct ShareServices {
  // Re-announces every share of this PC, as a coroutine that ends when all were tried. Empty:
  // this build has no shares to announce.
  std::function<boost::asio::awaitable<void>(core::AppState&)> announce_all_shares;
  // This PC's shares, each as its compact JSON row. Empty: none.
  std::function<boost::asio::awaitable<std::vector<std::string>>(core::App&, core::AppState&)> share_rows;
  // Brings Resolve's library projects whose media or working folders lie in the old folder over
  // to the new one; start-up installs the check-out layer's. Empty: 0 projects, none stuck.
  shares::RelinkLibraryProjects relink_library_projects;
  // Gives the transfer engine again the devices allowed to download each share. Empty: nothing to
  // sync (no access guard).
  std::function<boost::asio::awaitable<void>(core::App&)> sync_engine_access;
  // Whether a share may go into the workspace and project: the workspace is one of the user's,
  // and a project other than "artifacts", when named, is among its documents. A refusal is the
  // user's sentence, a failed request its own error. Empty: asks the service.
  std::function<base::Status(core::AppState&, std::int64_t workspace,
                             const std::optional<std::string>& project)>
      check_share_place;
};

struct EngineServices {
  // Whether peers outside this network can reach the running engine. Empty: false.
  std::function<bool(core::TransferEngine&)> reachable_from_outside;
  // Hands the running engine the relays of the session that just began, so that peers reach it
  // through them without a restart; blocking. Empty: the engine keeps the relays it started with.
  std::function<void(core::AppState&)> follow_session;
};

struct CoreServices {
  KeyServices keys;
  ActivityServices activity;
  ShareServices shares;
  EngineServices engine;
};

}  // namespace montaro::commands
