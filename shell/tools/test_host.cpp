// A small program on the window shell with the fixed test page: answers `app_info` itself and
// shows the main window, so the shell can be tested in a browser without the core behind it.

#include <string>
#include <string_view>
#include <vector>

#include "json/records.hpp"
#include "shell/shell.hpp"
#include "shell/window_config.hpp"

namespace {

using namespace montaro;

struct VersionView {
  std::string version;
};
constexpr auto json_record(const VersionView*) {
  return json::record<VersionView>("VersionView", json::field("version", &VersionView::version));
}

// Replies exactly once, before returning. A name other than app_info gets false and the message as
// a quoted JSON string, so the body is JSON on both paths.
void answer_command(const std::string& command, shell::Reply reply) {
  if (command == "app_info") {
    reply(true, json::to_json(VersionView{std::string(shell::k_version)}));
    return;
  }
  reply(false, json::quote("Command " + command + " not found"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool headless = false;
  for (const auto& arg : args) headless = headless || arg == "--headless";

  // Stays null until setup runs, so the handlers below test it before use. They hold a reference
  // to this local, which works because the host runs inside the calls that main returns from.
  core::WindowShell* running = nullptr;
  core::ShellHandlers handlers;
  handlers.on_window_event = [](core::Window& window, core::WindowEvent event) {
    // A close request only hides the window; the tray's quit entry is what calls exit.
    if (event == core::WindowEvent::close_requested) (void)window.hide();
  };
  handlers.on_tray_menu = [&running](const std::string& id) {
    if (id == "quit" && running) running->exit(0);
    if (id == "open" && running) {
      if (auto main = running->window("main")) {
        (void)main->unminimise();
        (void)main->show();
        (void)main->focus();
      }
    }
  };
  handlers.bring_to_front = [&running] {
    if (!running) return;
    if (auto main = running->window("main")) {
      (void)main->show();
      (void)main->focus();
    }
  };

  shell::CommandSink commands = [](const std::string&, const std::string& command,
                                   const std::string&, shell::Reply reply) {
    answer_command(command, std::move(reply));
  };
  // Stores the shell before showing the tray, so that a tray choice finds it set. If the tray
  // fails, its status is returned and the main window is not shown here.
  shell::SetupCallback setup = [&running](core::WindowShell& shell) -> base::Status {
    running = &shell;
    core::TrayConfig tray{std::string(shell::k_product_name),
                          {{"open", "Open Montaro"}, {"quit", "Quit"}}};
    if (auto status = shell.show_tray(tray); !status) return status;
    if (auto main = shell.window("main")) {
      main->set_big_icon();
      (void)main->show();
      (void)main->focus();
    }
    return {};
  };

  // The page host is also the fallback when no display is available, even without --headless. Both
  // branches return, so the handlers are moved from only once.
  if (headless || !shell::display_available()) {
    return shell::run_page_host({}, std::move(handlers), {}, std::move(commands), std::move(setup));
  }
  shell::GtkHostOptions options;
  options.args = args;
  return shell::run_gtk_host(options, std::move(handlers), {}, std::move(commands),
                             std::move(setup));
}
