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
  auto write = saver_.next_write(window, get_setting(*state, "window_place"));
  if (!write) return;
  auto lock = state->lock_database();
  (void)write_setting(*lock, "window_place", *write);
}

void WindowController::on_window_event(Window& window, WindowEvent event) {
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
    if (auto open = app.shell().window("review")) {
      show_window_quietly(*open, in_background);
      return;
    }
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

// One quitting sequence, kept alive by its own timer's callback.
class Quitting : public std::enable_shared_from_this<Quitting> {
 public:
  Quitting(App& app, Timers& timers) : app_(app), state_(app.state()), timer_(timers.make()) {}

  // Each check asks the downloads still running to stop; the last one gives up on them.
  void check() {
    if (state_ && ask_downloads_to_stop()) {
      if (++checks_ < k_max_checks) {
        timer_->start(k_interval, [self = shared_from_this()](bool fired) {
          if (fired) self->check();
        });
        return;
      }
      base::log_warn("quit", "downloads still running after the wait; quitting anyway");
    }
    if (!state_) {
      app_.shell().exit(0);
      return;
    }
    stop_engine(app_.runtime(), state_, [&app = app_] { app.shell().exit(0); });
  }

 private:
  static constexpr int k_max_checks = 150;
  static constexpr std::chrono::milliseconds k_interval{100};

  // False once none runs.
  bool ask_downloads_to_stop() {
    auto running = state_->running_downloads().lock();
    for (auto& [id, flag] : *running) flag->store(true);
    return !running->empty();
  }

  App& app_;
  const std::shared_ptr<AppState> state_;
  const std::unique_ptr<Timer> timer_;
  int checks_ = 0;
};

}  // namespace

void quit_app(App& app) { quit_app(app, app.timers()); }

void quit_app(App& app, Timers& timers) {
  auto quitting = std::make_shared<Quitting>(app, timers);
  app.runtime().spawn([quitting] { quitting->check(); });
}

}  // namespace montaro::core
