/*
 * Builds the application state and guards its engine cell. set_engine fills the cell, take_engine
 * empties it for a new start, and the readers answer at once from what it holds, under a mutex
 * separate from the database lock.
 */
#include "app/core/app_state.hpp"

#include <utility>

#include <cassert>

#include "app/core/app_services.hpp"

namespace montaro::core {

// `listeners_` must stay declared before `events_`, whose initialiser passes it to the sink
// wrapper; members are initialised in declaration order, whatever the order written here.
AppState::AppState(std::filesystem::path data_folder, std::string endpoint_id,
                   std::optional<std::string> profile, Database database,
                   std::shared_ptr<EventSink> events, std::shared_ptr<AppServices> services)
    : data_folder_(std::move(data_folder)),
      endpoint_id_(std::move(endpoint_id)),
      profile_(std::move(profile)),
      listeners_(std::make_shared<EventListeners>()),
      events_(events ? listened_sink(std::move(events), listeners_) : nullptr),
      services_(services ? std::move(services) : std::make_shared<AppServices>()),
      database_("database", std::move(database)),
      download_progress_("download progress") {
  assert(events_ != nullptr);
}

AppState::~AppState() = default;

bool AppState::set_engine(std::shared_ptr<TransferEngine> engine) {
  std::lock_guard lock(engine_mutex_);
  if (engine_) return false;
  engine_ = std::move(engine);
  return true;
}

std::shared_ptr<TransferEngine> AppState::take_engine() {
  std::lock_guard lock(engine_mutex_);
  return std::exchange(engine_, nullptr);
}

std::shared_ptr<TransferEngine> AppState::engine_if_running() const {
  std::lock_guard lock(engine_mutex_);
  // The copy keeps the engine alive for the caller even if take_engine empties the cell meanwhile.
  return engine_;
}

base::Result<std::shared_ptr<TransferEngine>> AppState::engine(std::string_view not_running) const {
  auto engine = engine_if_running();
  if (!engine) return base::fail(std::string(not_running));
  return engine;
}

}  // namespace montaro::core
