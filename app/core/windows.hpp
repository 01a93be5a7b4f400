#pragma once
// The life of the main window and the end of the process: placement, close to tray, the tray's
// menu and icon, bringing the program to the front, and quitting.

#include <chrono>
#include <functional>
#include <string>

#include "app/core/app.hpp"
#include "app/core/window_place.hpp"
#include "app/core/window_shell.hpp"
#include "app/runtime/timers.hpp"
#include "base/clock.hpp"

namespace montaro::core {

class WindowController {
 public:
  WindowController(App& app, const base::Clock& clock) : app_(app), saver_(clock) {}

  void on_window_event(Window& window, WindowEvent event);
  void on_tray_menu(const std::string& item_id);
  void on_tray_icon(TrayClick click);
  void bring_to_front() { show_main_window(); }
  void show_main_window();
  void save_window_place(Window& window);

  // The handlers the shell calls, bound to this controller.
  ShellHandlers handlers();

 private:
  App& app_;
  PlaceSaver saver_;
};

// Applies the stored placement to the main window.
void restore_window_place(App& app);
// True when MONTARO_BACKGROUND is set and another program's window is in front.
bool opens_in_background(WindowShell& shell, bool background_set);

// Brings the review window forward (behind the window in front when `in_background`), making it
// when there is none; `on_event` hears the events of a window made here. A window that can't be
// made is left out. Runs on the shell's main thread; returns at once.
void open_review_window(App& app, bool in_background, WindowEventHandler on_event);

// Starts the quitting sequence on the runtime and returns at once: stops every download (the
// app's `stop_downloads`, when the download worker installed it), stops the engine and asks the
// shell to exit with 0.
void quit_app(App& app);

}  // namespace montaro::core
