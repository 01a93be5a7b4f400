#pragma once
// The one application state: fixed facts of this run, the database connection behind its lock,
// what the application keeps in memory beside it (app_services.hpp), the transfer engine once it
// runs, and the running downloads' file counts. The table of shared folders is the
// application's (`core::App::share_table`).

#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/database.hpp"
#include "app/core/event_sink.hpp"
#include "app/core/transfer_engine.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "base/set_once.hpp"

namespace montaro::core {

// The `id` of a row of `pulls`.
struct PullId {
  std::int64_t value = 0;
  auto operator<=>(const PullId&) const = default;
};

// Shared between a running download and whoever may stop it; true asks it to stop.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The files of a running download's engine transfer: how many it is about to fetch, and how many
// it has fetched so far.
struct DownloadProgress {
  std::uint64_t to_fetch = 0;
  std::uint64_t fetched = 0;
};

struct AppServices;  // app_services.hpp

inline constexpr std::string_view k_engine_starting = "The transfer engine is still starting.";
inline constexpr std::string_view k_engine_starting_try_again =
    "The transfer engine is still starting. Try again in a moment.";

class AppState {
 public:
  using DatabaseLock = base::Guarded<Database>::Lock;
  using DownloadProgressMap = base::Guarded<std::map<PullId, DownloadProgress>>;

  // `services` none: built fresh on the system clock.
  AppState(std::filesystem::path data_folder, std::string endpoint_id,
           std::optional<std::string> profile, Database database, std::shared_ptr<EventSink> events,
           std::shared_ptr<AppServices> services = nullptr);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path& data_folder() const { return data_folder_; }
  const std::string& endpoint_id() const { return endpoint_id_; }
  const std::optional<std::string>& profile() const { return profile_; }
  EventSink& events() { return *events_; }
  // Core tasks that wake on an event sent through `events()`.
  EventListeners& event_listeners() { return *listeners_; }
  AppServices& services() { return *services_; }
  // For a session that may outlive the call that made it.
  const std::shared_ptr<AppServices>& shared_services() const { return services_; }

  // Hold only for a statement or a transaction, never across an asynchronous wait.
  DatabaseLock lock_database() { return database_.lock(); }

  // Fills the engine cell; false when it was already filled.
  bool set_engine(std::shared_ptr<TransferEngine> engine);
  // Empties the cell for a new start once the engine was stopped for an update that could not
  // be installed; answers what it held.
  std::shared_ptr<TransferEngine> take_engine();
  // The running engine, or none while it starts (or after it failed to).
  std::shared_ptr<TransferEngine> engine_if_running() const;
  // The running engine, or an error with `not_running` as its text.
  base::Result<std::shared_ptr<TransferEngine>> engine(
      std::string_view not_running = k_engine_starting) const;

  // One entry per download whose engine transfer runs; hold the lock only briefly, never with
  // the database lock.
  DownloadProgressMap& download_progress() { return download_progress_; }

 private:
  const std::filesystem::path data_folder_;
  const std::string endpoint_id_;
  const std::optional<std::string> profile_;
  const std::shared_ptr<EventListeners> listeners_;
  std::shared_ptr<EventSink> events_;  // tells the windows, then `listeners_`
  const std::shared_ptr<AppServices> services_;
  base::Guarded<Database> database_;
  mutable std::mutex engine_mutex_;
  std::shared_ptr<TransferEngine> engine_;
  DownloadProgressMap download_progress_;
};

}  // namespace montaro::core
