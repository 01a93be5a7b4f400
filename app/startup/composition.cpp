/*
 * Builds the sets of functions through which the program starts its subsystems and its commands
 * reach them. program_services starts nothing itself: it stores callbacks, and the work begins
 * when a caller invokes one with the App. The small wrappers give differing start calls the one
 * plain signature the task table takes. program_command_services fills the command side, and
 * add_program_commands shares one such set between the command groups.
 */
#include "app/startup/composition.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/checkout/checkout_service.hpp"
#include "app/checkout/relink.hpp"
#include "app/commands/key_services.hpp"
#include "app/core/app_services.hpp"
#include "app/core/key_store.hpp"
#include "app/dock/dock_server.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/obs/obs_loop.hpp"
#include "app/people/people_commands.hpp"
#include "app/pulls/pull_worker.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/startup/background_tasks.hpp"
#include "app/startup/share_startup.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "app/twitch/clip_check.hpp"
#include "app/workspace/activity_jobs.hpp"
#include "app/workspace/activity_publish.hpp"
#include "app/workspace/activity_publisher.hpp"
#include "app/workspace/change_feed.hpp"
#include "base/try.hpp"
#include "engine/blobs/node_key.hpp"

namespace montaro::startup {

namespace {

void start_key_upkeep(core::App& app) { keys::start_key_upkeep(app); }
void start_pull_worker(core::App& app) { pulls::start_pull_worker(app); }
void start_change_feed(core::App& app) { workspace::start_change_feed(app); }
// The key service gets its own sending end of the loop's key presses.
void start_obs_link(core::App& app) {
  (void)obs::start_obs_event_loop(app, obs::real_obs_loop_deps(app));
}
void start_dock_server(core::App& app) {
  // co_spawn returns without waiting for the coroutine, which runs on the runtime's io_context.
  // With detached nobody receives its end, nor an exception that leaves it.
  boost::asio::co_spawn(runtime::io_context(app.runtime()),
                        dock::run_dock_server(app, app.timers()), boost::asio::detached);
}
void start_twitch_service(core::App& app) {
  boost::asio::co_spawn(runtime::io_context(app.runtime()),
                        twitch::twitch_service(app, app.timers()), boost::asio::detached);
}
void start_flag_notes_task(core::App& app) { obs::start_flag_notes_task(app, app.timers()); }
// Tests that drive two programs through their turns shorten the service's rhythm; a value that is
// not a whole number of milliseconds above zero leaves the default.
std::optional<std::chrono::milliseconds> test_millis(const char* name) {
  const char* text = std::getenv(name);
  // An unset variable and one set to nothing are treated alike.
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // The whole text has to be used up: "250" gives 250 ms, while "250ms" stops at the "m" and "0"
  // fails the range test, so both give nullopt.
  if (*end != '\0' || value <= 0) return std::nullopt;
  return std::chrono::milliseconds{value};
}

void start_checkout_service(core::App& app) {
  checkout::CheckoutServiceSettings settings;
  // Each setting is overridden on its own; one without a usable value keeps what
  // CheckoutServiceSettings starts with.
  if (auto period = test_millis("MONTARO_CHECKOUT_PERIOD_MS")) settings.period = *period;
  if (auto settle = test_millis("MONTARO_CHECKOUT_SETTLE_MS")) settings.settle = *settle;
  checkout::start_checkout_service(app, nullptr, settings);
}

}  // namespace

StartupServices program_services() {
  StartupServices s;
  s.load_key_store = [](core::Database& db, core::AppServices& services) -> base::Status {
    // A failed read ends the callback with its error, before the key store is touched.
    MONTARO_TRY(auto rows, core::e2e_key_rows(db));
    core::load_key_store(services.keys, db.secrets.get(), rows);
    return {};
  };
  s.endpoint_id = [](const std::filesystem::path& file) {
    return engine::blobs::node_id_hex(file);
  };
  s.install_hooks = [](core::App& app) { workspace::start_activity_publisher(app); };
  s.start_share_service = [](core::App& app) { start_share_service(app); };
  // The initialisers must follow the field order of TaskStarts, or this won't compile. A field
  // left out stays null and its task becomes a no-op.
  const TaskStarts starts{.pull_worker = start_pull_worker,
                          .follow_changes = start_change_feed,
                          .keys_task = start_key_upkeep,
                          .transcript_docs_task = transcripts::start_transcript_docs_task,
                          .checkout_service = start_checkout_service,
                          .obs_event_loop = start_obs_link,
                          .run_dock_server = start_dock_server,
                          .twitch_service = start_twitch_service,
                          .flag_notes_task = start_flag_notes_task};
  // The function pointers are copied into the list, so it doesn't depend on the local starts.
  s.background_tasks = background_tasks(starts);
  return s;
}

commands::CoreServices program_command_services(core::App& app) {
  commands::CoreServices s;
  s.keys = commands::key_services();
  // Sign-in awaits each workspace's run, in its turn on the activity strand; entries logged
  // later go through the queue.
  s.activity.publish_activity = [](core::App& on, core::AppState& state,
                                   server::WorkspaceId workspace) -> boost::asio::awaitable<void> {
    // The job is a named local, so it lives in the coroutine's frame until the co_await below is
    // over. It holds state by reference, so the AppState must outlive the wait; the workspace id
    // is copied.
    auto run = [&state, workspace] { workspace::publish_activity(state, workspace.value); };
    co_await workspace::in_activity_turn(on, state, run);
  };
  add_share_command_services(app, s);
  // Set after the call above, which also writes into s, so this value is the one that stands.
  s.shares.relink_library_projects = checkout::relink_moved_library_projects;
  return s;
}

void add_program_commands(commands::Dispatcher& dispatcher, commands::CoreServices services) {
  // Both groups hold the same const set through the shared_ptr, so it lives as long as either
  // keeps its pointer, and neither can change it for the other.
  auto shared = std::make_shared<const commands::CoreServices>(std::move(services));
  commands::add_core_commands(dispatcher, shared);
  people::add_people_commands(dispatcher, shared);
}

}  // namespace montaro::startup
