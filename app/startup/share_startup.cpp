/*
 * Connects the share service and the command layer to the access, storage, project folder,
 * explorer and update code by filling in callables. The service start gathers its options and
 * hands them over by move as its last step, so each hook has to be set before that. The command
 * hooks are only assigned here and run when something calls them. Two callables hold the app by
 * reference, so it must outlive them.
 */
#include "app/startup/share_startup.hpp"

#include <cassert>
#include <cstdlib>
#include <string_view>

#include "app/access/access_guard.hpp"
#include "app/assets/explorer/explorer_look.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/project_folders/added_files.hpp"
#include "app/project_folders/folder_sync.hpp"
#include "app/shares/announce_all.hpp"
#include "json/records.hpp"
#include "app/shares/share_list.hpp"
#include "app/shares/share_service.hpp"
#include "app/shares/session_relays.hpp"
#include "app/storage/storage_service.hpp"
#include "app/updater/update_check_task.hpp"
#include "base/log.hpp"

namespace montaro::startup {

void start_share_service(core::App& app) {
  shares::ShareServiceOptions options;
  const char* listen = std::getenv("MONTARO_ENGINE_LISTEN");
  // The null check must come first, as a string_view cannot be built from a null pointer.
  if (listen != nullptr && std::string_view(listen) == "none") {
    options.direct = false;
  } else if (listen != nullptr && *listen != '\0') {
    auto address = engine::blobs::SocketAddress::parse(listen);
    if (address) {
      options.listen = *address;
    } else {
      // A bad address is only logged: options.listen keeps its default and the start goes on.
      base::log_warn("shares", "MONTARO_ENGINE_LISTEN is not an address: " + address.error().full_text());
    }
  }
  // The access guard, then the storage service, the project folders and the update checker.
  options.engine_services = {
      [](core::App& running) { access::access_guard_task(running); },
      [](core::App& running) { storage::start_storage_service(running); },
      [](core::App& running) {
        project_folders::start_project_folders_task(running, nullptr, [](core::App& on) {
          return assets::explorer::explorer_look(on);
        });
      },
      [](core::App& running) { updater::update_check_task(running); }};
  // An automatic share publishes only the files added to its project folder, and a publish has
  // the project-folder service look at the folders again.
  options.publish.project_added_files = [](core::AppState& state, std::int64_t share_id,
                                           const std::set<std::string>& published) {
    return project_folders::project_added_files(state, share_id, published);
  };
  // Looks the state up at each call instead of capturing it; with no state, the wake is dropped.
  options.publish.wake_project_folders = [&app] {
    if (auto state = app.state()) state->services().project_folders_wake.wake();
  };
  shares::start_share_service(app, std::move(options));
}

void add_share_command_services(core::App& app, commands::CoreServices& services) {
  services.shares.announce_all_shares = [&app](core::AppState&) { return shares::announce_all_shares(app); };
  // The coroutine keeps references to both arguments, so they must live until it finishes. Rows
  // keep the order of the views.
  services.shares.share_rows = [](core::App& running, core::AppState& state)
      -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> rows;
    for (const auto& view : co_await shares::share_rows(running, state)) rows.push_back(json::to_json(view));
    co_return rows;
  };
  // One sync to its end; its service requests run on the blocking pool.
  services.shares.sync_engine_access = [](core::App& running) { return access::sync_engine_access(running); };
  services.engine.reachable_from_outside = [](core::TransferEngine& engine) {
    // An engine of another type gives null here and counts as not reachable.
    auto* running = dynamic_cast<core::RunningEngine*>(&engine);
    return running != nullptr && running->reachable_from_outside();
  };
  services.engine.follow_session = [](core::AppState& state) { shares::follow_session(state); };
}

}  // namespace montaro::startup
