// montaro_app: decides the development profile, picks the window shell (a GTK window, or the
// loopback page host without a display or with --headless) and runs the start-up sequence in it.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/windows.hpp"
#include "app/media/media_registry.hpp"
#include "app/runtime/crash_log.hpp"
#include "app/runtime/runtime.hpp"
#include "app/shares/thumb_serve.hpp"
#include "app/startup/composition.hpp"
#include "app/startup/startup.hpp"
#include "app/startup/startup_steps.hpp"
#include "app/transcripts/model_host_file.hpp"
#include "app/updater/update_host_file.hpp"
#include "base/error.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"
#include "json/writer.hpp"
#include "platform/platform.hpp"
#include "shell/command_line.hpp"
#include "shell/shell.hpp"

namespace {

using namespace montaro;

// An unset variable gives nullopt, while one set to nothing gives an empty string, so the two stay
// distinguishable. The value is copied out of the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The `thumb` scheme's handler for either host: a thumbnail from the cache, whole.
shell::SchemeHandler thumb_handler(core::App& app) {
  // The handler holds app by reference, so app must outlive any host that can call it. The state
  // is fetched anew on each request; without one, or when the thumbnail's status is not 200, the
  // answer is nullopt.
  return [&app](std::string_view path) -> std::optional<shell::SchemeResource> {
    auto state = app.state();
    if (!state) return std::nullopt;
    auto reply = shares::serve_thumb(state->data_folder(), path);
    if (reply.status != 200) return std::nullopt;
    // The read callback owns a share of these bytes, so they live as long as the callback does and
    // copying it does not copy the image.
    auto bytes = std::make_shared<const std::string>(std::move(reply.body));
    shell::SchemeResource resource;
    resource.content_type = "image/png";
    resource.size = bytes->size();
    resource.cache_control = "max-age=86400";
    resource.read = [bytes](std::uint64_t offset,
                            std::uint64_t length) -> base::Result<std::string> {
      // A length running past the end is cut, and an offset equal to the size gives an empty
      // string. A larger offset makes substr throw, so callers must stay within resource.size.
      return bytes->substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    };
    return resource;
  };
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
    // Exit code 2 marks a bad command line; the unusable test files further down end with the same
    // code.
    case shell::CommandLine::Outcome::refused:
      std::cerr << line.refused << "\n";
      return 2;
    case shell::CommandLine::Outcome::run:
      break;
  }
  bool headless = false;
  for (const auto& arg : args) headless = headless || arg == "--headless";
  auto profile = startup::development_profile(std::getenv("MONTARO_PROFILE"));

  // The setup and the GTK options dereference app_data without another check, which relies on the
  // panic below not returning.
  auto app_data = platform::app_data_folder();
  if (!app_data) {
    runtime::panic("Failed to setup app: " + base::error_text(app_data.error()));
  }

  // Built in the order they depend on each other; torn down the other way round.
  runtime::Runtime runtime;
  core::App app(runtime);
  core::WindowController windows(app, base::system_clock());
  commands::Dispatcher dispatcher(app);
  startup::add_program_commands(dispatcher, startup::program_command_services(app));

  // Holds dispatcher by reference, so it may be called only while main's locals exist. An unknown
  // name is answered right here with false and a JSON string, and only known commands reach the
  // dispatcher.
  shell::CommandSink sink = [&dispatcher](const std::string& label, const std::string& name,
                                          const std::string& args_json, shell::Reply reply) {
    if (commands::find_command(name) == nullptr) {
      reply(false, json::quote(commands::not_found_text(name)));
      return;
    }
    dispatcher.invoke({name, args_json, false, label, std::move(reply)});
  };

  // Read with the other test options below, before the setup runs.
  std::optional<std::filesystem::path> test_ca;
  // Nothing in here runs until a host calls it. It captures main's locals by reference, so it sees
  // the value test_ca has at that moment, not the empty one it has here.
  shell::SetupCallback setup = [&](core::WindowShell& shell) -> base::Status {
    app.attach_shell(shell);
    startup::SetupOptions options;
    options.profile = profile;
    options.args = args;
    options.app_data = *app_data;
    options.title = env("MONTARO_TITLE");
    // Only the variable's presence counts: setting it to an empty string or to 0 also turns this
    // on.
    options.background = env("MONTARO_BACKGROUND").has_value();
    options.test_ca = test_ca;
    // Autostart is set up only without a development profile. If it can't be had, the option stays
    // unset and the start-up goes on.
    if (!profile) {
      auto autostart = platform::Autostart::for_this_user({"--autostart"});
      if (autostart) options.autostart = std::move(*autostart);
    }
    MONTARO_TRY_VOID(startup::setup_app(app, std::move(options), startup::program_services()));
    return {};
  };

  // A refused option is reported but does not end the program; the caller simply gets no file.
  // This differs from a file that was accepted but can't be used, which ends with code 2 below.
  auto answers = [&](std::string_view option) {
    std::string refused;
    auto file = shell::test_answers_file(args, option, headless, profile.has_value(), &refused);
    if (!refused.empty()) std::cerr << refused << "\n";
    return file;
  };
  auto folder_answers = answers(shell::k_folder_answers_option);
  auto save_answers = answers(shell::k_save_answers_option);
  auto file_answers = answers(shell::k_file_answers_option);
  // The host overrides are put in place before either host runs, so the setup already finds them.
  if (auto host_file = answers(shell::k_model_host_option)) {
    auto host = transcripts::read_model_host_file(*host_file);
    if (!host) {
      std::cerr << shell::k_model_host_option << ": " << base::error_text(host.error()) << "\n";
      return 2;
    }
    transcripts::set_model_host_for_tests(std::move(*host));
  }
  if (auto host_file = answers(shell::k_update_host_option)) {
    auto host = updater::read_update_host_file(*host_file);
    if (!host) {
      std::cerr << shell::k_update_host_option << ": " << base::error_text(host.error()) << "\n";
      return 2;
    }
    updater::set_update_host_for_tests(std::move(*host));
  }
  test_ca = answers(shell::k_test_ca_option);
  if (test_ca) {
    // Checked before a window or page host exists, so a bad file ends the program with a plain
    // message instead of a failed setup.
    if (auto usable = startup::check_test_ca(*test_ca); !usable) {
      std::cerr << shell::k_test_ca_option << ": " << base::error_text(usable.error()) << "\n";
      return 2;
    }
  }

  shell::SchemeHandlers schemes;
  schemes.thumb = thumb_handler(app);
  schemes.media = [](std::string_view id) { return media::media_path_for(id); };
  schemes.media_base = [](const std::string& base) { media::set_media_url_base(base); };

  // Tasks end while the application they use still exists.
  int code = 0;
  // Without a display the page host is used even if --headless was not given. Only this branch
  // takes the prepared dialog answers.
  if (headless || !shell::display_available()) {
    shell::PageHostOptions host;
    if (folder_answers) host.folder_chooser = shell::folder_answers_from(*folder_answers);
    if (save_answers) host.save_dialog = shell::save_answers_from(*save_answers);
    if (file_answers) host.open_dialog = shell::file_answers_from(*file_answers);
    code =
        shell::run_page_host(host, windows.handlers(), schemes, std::move(sink), std::move(setup));
    // Has to be explicit: runtime is declared before app, so on return app would be destroyed
    // first, while the runtime's tasks might still be using it.
    runtime.shutdown();
    return code;
  }
  shell::GtkHostOptions options;
  options.args = args;
  // Single-instance behaviour is asked for only without a profile, and the web data goes below the
  // data folder chosen for that profile.
  options.single_instance = !profile;
  options.web_data_folder = startup::data_folder_path(*app_data, profile) / "webview";
  code =
      shell::run_gtk_host(options, windows.handlers(), schemes, std::move(sink), std::move(setup));
  runtime.shutdown();
  return code;
}
