// montaro_app: decides the development profile, picks the window shell (a GTK window, or the
// loopback page host without a display or with --headless) and runs the start-up sequence in it.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/commands/core_commands.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/key_services.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/windows.hpp"
#include "app/json/writer.hpp"
#include "app/key_material/key_store.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/pulls/pull_worker.hpp"
#include "app/runtime/crash_log.hpp"
#include "app/runtime/runtime.hpp"
#include "app/startup/share_startup.hpp"
#include "app/startup/startup.hpp"
#include "app/startup/startup_steps.hpp"
#include "app/workspace/activity_publish.hpp"
#include "app/workspace/activity_publisher.hpp"
#include "app/workspace/change_feed.hpp"
#include "base/error.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"
#include "engine/node_key.hpp"
#include "platform/platform.hpp"
#include "shell/command_line.hpp"
#include "shell/shell.hpp"

namespace {

using namespace montaro;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

core::StartupServices startup_services() {
  auto s = core::placeholder_services();
  s.load_key_store = [](core::Database& db, core::AppServices& services) -> base::Status {
    MONTARO_TRY(auto rows, keys::e2e_key_rows(db));
    keys::load_key_store(services.keys, db.secrets.get(), rows);
    return {};
  };
  s.endpoint_id = [](const std::filesystem::path& file) { return engine::node_id_hex(file); };
  s.install_hooks = [](core::App& app) { workspace::start_activity_publisher(app); };
  s.start_share_service = [](core::App& app) { core::start_share_service(app); };
  for (auto& [name, task] : s.background_tasks) {
    if (name == "keys_task") task = [](core::App& app) { keys::start_key_upkeep(app); };
    if (name == "pull_worker") task = [](core::App& app) { pulls::start_pull_worker(app); };
    if (name == "follow_changes") task = [](core::App& app) { workspace::start_change_feed(app); };
  }
  return s;
}

commands::CoreServices command_services(core::App& app) {
  commands::CoreServices s;
  s.keys = commands::key_services();
  // Sign-in waits for each workspace's run; entries logged later go through the queue.
  s.activity.publish_activity = [](core::AppState& state, server::WorkspaceId workspace) {
    workspace::publish_activity(state, workspace.value);
  };
  core::add_share_command_services(app, s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  base::set_thread_name("main");
  std::vector<std::string> args(argv, argv + argc);
  // Before anything is made: asking for help or mistyping an option starts nothing.
  switch (auto line = shell::read_command_line(args); line.outcome) {
    case shell::CommandLine::Outcome::help:
      std::cout << shell::help_text();
      return 0;
    case shell::CommandLine::Outcome::refused:
      std::cerr << line.refused << "\n";
      return 2;
    case shell::CommandLine::Outcome::run:
      break;
  }
  bool headless = false;
  for (const auto& arg : args) headless = headless || arg == "--headless";
  auto profile = core::development_profile(std::getenv("MONTARO_PROFILE"));

  auto app_data = platform::app_data_folder();
  if (!app_data) {
    core::panic("Failed to setup app: " + base::error_text(app_data.error()));
  }

  // Built in the order they depend on each other; torn down the other way round.
  core::Runtime runtime;
  core::App app(runtime);
  core::WindowController windows(app, base::system_clock());
  commands::Dispatcher dispatcher(app);
  commands::add_core_commands(dispatcher, command_services(app));

  shell::CommandSink sink = [&dispatcher](const std::string& label, const std::string& name,
                                          const std::string& args_json, shell::Reply reply) {
    if (commands::find_command(name) == nullptr) {
      reply(false, json::quote(commands::not_found_text(name)));
      return;
    }
    dispatcher.invoke({name, args_json, false, label, std::move(reply)});
  };

  shell::SetupCallback setup = [&](core::WindowShell& shell) -> base::Status {
    app.attach_shell(shell);
    core::SetupOptions options;
    options.profile = profile;
    options.args = args;
    options.app_data = *app_data;
    options.title = env("MONTARO_TITLE");
    options.background = env("MONTARO_BACKGROUND").has_value();
    if (!profile) {
      auto autostart = platform::Autostart::for_this_user({"--autostart"});
      if (autostart) options.autostart = std::move(*autostart);
    }
    MONTARO_TRY_VOID(core::setup_app(app, std::move(options), startup_services()));
    return {};
  };

  auto answers = [&](std::string_view option) {
    std::string refused;
    auto file = shell::test_answers_file(args, option, headless, profile.has_value(), &refused);
    if (!refused.empty()) std::cerr << refused << "\n";
    return file;
  };
  auto folder_answers = answers(shell::k_folder_answers_option);
  auto save_answers = answers(shell::k_save_answers_option);

  // Tasks end while the application they use still exists.
  int code = 0;
  if (headless || !shell::display_available()) {
    shell::PageHostOptions host;
    if (folder_answers) host.folder_chooser = shell::folder_answers_from(*folder_answers);
    if (save_answers) host.save_dialog = shell::save_answers_from(*save_answers);
    code = shell::run_page_host(host, windows.handlers(), {}, std::move(sink), std::move(setup));
    runtime.shutdown();
    return code;
  }
  shell::GtkHostOptions options;
  options.args = args;
  options.single_instance = !profile;
  options.web_data_folder = core::data_folder_path(*app_data, profile) / "webview";
  code = shell::run_gtk_host(options, windows.handlers(), {}, std::move(sink), std::move(setup));
  runtime.shutdown();
  return code;
}
