// The window's appearance, the background update checks and installing an update: what the page
// asks of them.

#include "app/appearance/appearance.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/pulls/pull_worker.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/stop_engine.hpp"
#include "app/updater/install_update.hpp"
#include "app/updater/update_check.hpp"
#include "app/updater/update_state.hpp"
#include "platform/process.hpp"

namespace montaro::commands::detail {
namespace {

base::Result<appearance::Appearance> get_appearance(Call& call, const NoArgs&) {
  return appearance::window_appearance(*call.state);
}

// At most one extra check a minute, however often the page's window gains focus.
base::Result<Done> check_updates_soon(Call& call, const NoArgs&) {
  updater::update_state().ask_early_check(call.app.timers().now());
  return Done{};
}

base::Result<std::optional<updater::UpdateInfo>> update_status(Call&, const NoArgs&) {
  return updater::update_state().known();
}

// The new program outlives this one: not killed with it, and never waited for.
base::Status start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments) {
  platform::ProcessOptions options;
  options.program = program.string();
  options.arguments = arguments;
  options.working_folder = program.parent_path();
  options.input = platform::Stdio::null;
  options.kill_with_parent = false;
  auto child = platform::start_process(options);
  if (!child) return base::fail(std::move(child).error());
  child->release();
  return {};
}

updater::InstallParts install_parts(core::App& app) {
  updater::InstallParts parts{app.runtime(), updater::update_state()};
  parts.settings = [] { return updater::updater_for(); };
  parts.check = [](const updater::UpdaterSettings& settings) {
    return updater::check_for_update(settings);
  };
  parts.changed = [&app] {
    if (auto state = app.state(); state && !app.quitting()) {
      (void)state->events().emit("update-changed", "null");
    }
  };
  parts.demo = resolve::resolve_stand_in();
  parts.place = [] { return updater::running_install_place(); };
  parts.arguments = app.arguments();
  parts.stop_transfers = [&app]() -> boost::asio::awaitable<void> {
    co_await pulls::stop_all_pulls(app);
    co_await shares::stop_engine(app);
  };
  parts.restart_transfers = [&app]() -> boost::asio::awaitable<void> {
    co_await shares::restart_engine(app);
    co_await pulls::resume_pulls(app);
  };
  parts.start_program = start_detached;
  // The shell's own exit: its loop ends, and the program is torn down in order (the database
  // closed) before the process ends with 0. The downloads and the engine are stopped already.
  parts.quit = [&app] {
    app.begin_quitting();
    app.shell().exit(0);
  };
  return parts;
}

boost::asio::awaitable<base::Result<std::string>> install_update(Call& call, const NoArgs&) {
  co_return co_await updater::install_update(install_parts(call.app));
}

}  // namespace

void add_updates_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_appearance", typed(get_appearance));
  // Neither needs the state: they answer before setup has built it too.
  dispatcher.add("check_updates_soon", typed(check_updates_soon, ErrorReply::user_error, false));
  dispatcher.add("update_status", typed(update_status, ErrorReply::user_error, false));
  // Every failure is already the sentence to show.
  dispatcher.add("install_update", typed(install_update, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
