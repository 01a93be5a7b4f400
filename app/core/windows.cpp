/*
 * Turns the shell's window and tray events into settings writes and window calls, and runs the end
 * of the process. Moves, resizes and closes of the main window pass through the placement saver to
 * the database. Quitting leaves the caller's thread for the runtime, where each stage gets the
 * next one as a callback and the last makes the shell exit. The app's state can be null, and each
 * path that uses it checks first.
 */
#include "app/core/windows.hpp"

#include "app/core/app_state.hpp"
#include "app/core/engine_stop.hpp"
#include "app/core/settings.hpp"
#include "base/log.hpp"

namespace montaro::core {

namespace {

std::shared_ptr<Window> main_window(App& app) { return app.shell().window("main"); }

}  // namespace

void WindowController::save_window_place(Window& window) {
  auto state = app_.state();
  if (!state) return;
  // The stored text goes in as well, because a maximised window keeps the normal rectangle found
  // there.
  auto write = saver_.next_write(window, get_setting(*state, "window_place"));
  if (!write) return;
  auto lock = state->lock_database();
  (void)write_setting(*lock, "window_place", *write);
}

void WindowController::on_window_event(Window& window, WindowEvent event) {
  // The review window's events arrive here too. It closes for real, and its placement must not
  // overwrite the main window's.
  if (window.label() != "main") return;
  switch (event) {
    case WindowEvent::moved:
    case WindowEvent::resized:
      save_window_place(window);
      return;
    case WindowEvent::close_requested: {
      // The shell has already kept the window from closing.
      save_window_place(window);
      auto state = app_.state();
      // The flag is written before the page is told, so the next close hides the window whatever
      // the page does. Without state the window is simply hidden.
      if (state && !get_setting(*state, "closed_to_tray_once")) {
        {
          auto lock = state->lock_database();
          (void)write_setting(*lock, "closed_to_tray_once", "1");
        }
        // The page explains that Montaro keeps running, then hides the window itself.
        (void)app_.shell().emit("first-close", "null");
        return;
      }
      (void)window.hide();
      return;
    }
    case WindowEvent::destroyed:
    case WindowEvent::other:
      return;
  }
}

void WindowController::show_main_window() {
  if (auto window = main_window(app_)) show_window(*window);
}

void WindowController::on_tray_menu(const std::string& item_id) {
  if (item_id == "open") {
    show_main_window();
  } else if (item_id == "quit") {
    quit_app(app_);
  }
}

void WindowController::on_tray_icon(TrayClick click) {
  if (click == TrayClick::left_up) show_main_window();
}

ShellHandlers WindowController::handlers() {
  ShellHandlers h;
  h.on_window_event = [this](Window& w, WindowEvent e) { on_window_event(w, e); };
  h.on_tray_menu = [this](const std::string& id) { on_tray_menu(id); };
  h.on_tray_icon = [this](TrayClick c) { on_tray_icon(c); };
  h.bring_to_front = [this] { bring_to_front(); };
  return h;
}

void restore_window_place(App& app) {
  auto window = main_window(app);
  auto state = app.state();
  if (!window || !state) return;
  restore_window_place(*window, get_setting(*state, "window_place"));
}

bool opens_in_background(WindowShell& shell, bool background_set) {
  return background_set && shell.foreground_is_other_program();
}

void open_review_window(App& app, bool in_background, WindowEventHandler on_event) {
  app.shell().post([&app, in_background, on_event = std::move(on_event)]() mutable {
    // Looked up inside the posted task, not before it, so of two requests queued together the
    // second finds the window made by the first.
    if (auto open = app.shell().window("review")) {
      show_window_quietly(*open, in_background);
      return;
    }
    // A shown window would also take the focus, so for the background it is made hidden and then
    // shown behind the others below.
    auto made = app.shell().create_review_window(!in_background, std::move(on_event));
    if (!made) {
      base::log_warn("windows", "the review window couldn't be opened: " + made.error().full_text());
      return;
    }
    (*made)->set_big_icon();
    if (in_background) show_window_quietly(**made, true);
  });
}

namespace {

// Every download stopped first (the download worker's stop, when it runs), then the shares and
// the engine, then the exit.
void quit_in_turn(App& app) {
  auto state = app.state();
  if (!state) {
    app.shell().exit(0);
    return;
  }
  // Holds its own copy of the state pointer, since it may run after this function has returned.
  auto stop_engine_and_exit = [&app, state] {
    stop_engine(app, state, [&app] { app.shell().exit(0); });
  };
  // From here the exit depends on the download worker calling the function it is given.
  if (auto stop_downloads = app.stop_downloads()) {
    (*stop_downloads)(std::move(stop_engine_and_exit));
    return;
  }
  stop_engine_and_exit();
}

}  // namespace

void quit_app(App& app) {
  // Runs on the caller's thread, so it has happened by the time this function returns.
  app.begin_quitting();
  app.runtime().spawn([&app] { quit_in_turn(app); });
}

}  // namespace montaro::core
