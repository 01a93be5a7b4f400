// The GTK/WebKit host: frameless windows showing the embedded page, the tray icon, the single
// instance and the loop everything runs on.

#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

#include "base/log.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/icon.hpp"

namespace montaro::shell {

namespace detail {

namespace {

// Only names the folder; nothing is created here. GLib answers the user's cache folder when the
// session sets no runtime folder.
std::filesystem::path runtime_folder() {
  return std::filesystem::path(g_get_user_runtime_dir()) / k_identifier;
}

}  // namespace

// Members are initialised in the order of their declaration, so schemes_ has to be declared before
// media_server_, which reads schemes_.media after the move.
GtkShell::GtkShell(core::ShellHandlers handlers, SchemeHandlers schemes, CommandSink commands)
    : handlers_(std::move(handlers)),
      schemes_(std::move(schemes)),
      commands_(std::move(commands)),
      media_server_(schemes_.media) {}

GtkShell::~GtkShell() {
  // The queue stops first: its waiting tasks capture this and use the windows, so none may run
  // once teardown has begun. The windows go before the web context they were built on.
  tasks_->stop();
  if (single_instance_watch_) g_source_remove(single_instance_watch_);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.clear();
  }
  if (indicator_) g_object_unref(indicator_);
  if (tray_menu_) gtk_widget_destroy(tray_menu_);
  if (context_) g_object_unref(context_);
  if (loop_) g_main_loop_unref(loop_);
}

// Copies the shared pointers under the lock and hands them out without it. Callers can then run
// window code that itself looks up or adds a window, and each window in the copy stays alive until
// the caller is done.
std::vector<std::shared_ptr<GtkHostWindow>> GtkShell::all_windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<GtkHostWindow>> out;
  for (auto& [label, window] : windows_) out.push_back(window);
  return out;
}

std::shared_ptr<GtkHostWindow> GtkShell::find(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<GtkHostWindow> GtkShell::find(WebKitWebView* view) {
  for (auto& window : all_windows()) {
    if (window->view() == view) return window;
  }
  return nullptr;
}

// Success means the event was queued, not that a page has received it.
base::Status GtkShell::emit(std::string_view event, std::string_view payload_json) {
  if (event.empty()) return base::fail("invalid event name");
  if (!nlohmann::json::accept(payload_json)) return base::fail("event payload is not JSON");
  // The views may point at text that ends with the call, so the task takes copies. The windows are
  // listed when the task runs, so one opened in between gets the event too.
  post([this, event = std::string(event), payload = std::string(payload_json)] {
    for (auto& window : all_windows()) window->dispatch(event, payload);
  });
  return {};
}

base::Result<std::shared_ptr<core::Window>> GtkShell::create_review_window(
    bool show, core::WindowEventHandler on_event) {
  const auto& record = review_window_record();
  if (find(record.label)) return base::fail("The review window is open already.");
  // run() makes the context, so a call before that is turned down here.
  if (!context_) return base::fail("The window shell isn't running.");
  auto window =
      std::make_shared<GtkHostWindow>(*this, context_, record, false, std::move(on_event));
  {
    std::lock_guard lock(windows_mutex_);
    // In the map before it is shown, so that find() knows the window when showing it sets off
    // signals.
    windows_.emplace(std::string(record.label), window);
  }
  if (show) {
    (void)window->show();
    (void)window->focus();
  }
  return std::shared_ptr<core::Window>(window);
}

void GtkShell::forget(const std::string& label) {
  // Not while the window's own signal runs: its object ends on the next turn of the loop.
  post([this, label] {
    std::shared_ptr<GtkHostWindow> ending;  // ends after the lock is released
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(label);
    // Looked up again by label, because the map may have changed since the task was posted. An
    // entry whose window isn't gone() stays.
    if (found != windows_.end() && found->second->gone()) {
      ending = std::move(found->second);
      windows_.erase(found);
    }
  });
}

// Until this has run, post() drops its tasks. Afterwards they gather until the main loop turns.
void MainThreadQueue::start() {
  std::lock_guard lock(mutex_);
  running_ = true;
}

void MainThreadQueue::stop() {
  std::lock_guard lock(mutex_);
  running_ = false;
  if (source_) g_source_remove(source_);
  source_ = 0;
  // Waiting tasks are destroyed unrun. A task whose caller waits for an answer must therefore give
  // it from the destructor of something it captured.
  tasks_.clear();
}

void MainThreadQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  tasks_.push_back(std::move(task));
  // One source serves a whole batch: of three tasks posted in a row only the first adds it. The id
  // is stored under the lock, so a drain that starts at once on the main thread waits for it and
  // then clears it.
  if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
}

gboolean MainThreadQueue::drain(gpointer self) {
  auto* queue = static_cast<MainThreadQueue*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(queue->mutex_);
    // The batch is taken out under the lock and run without it, so a task may post again. That
    // task lands in the emptied queue with a new source and runs on a later turn, not in this
    // loop.
    tasks.swap(queue->tasks_);
    queue->source_ = 0;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

void GtkShell::post(std::function<void()> task) { tasks_->post(std::move(task)); }

base::Status GtkShell::show_tray(const core::TrayConfig& config) {
  // The indicator names its picture by file, so the drawn icon goes into the runtime folder.
  auto folder = runtime_folder_ / "icons";
  std::error_code error;
  // A failure here is not reported by itself: the save below fails then and answers for both.
  std::filesystem::create_directories(folder, error);
  constexpr std::uint32_t size = 64;
  auto pixels = draw_icon_rgba(size);
  // The pixbuf borrows the pixels, so the vector has to outlive it. A row is 64 × 4 = 256 bytes.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                             size * 4, nullptr, nullptr);
  auto path = folder / "montaro-tray.png";
  bool saved = icon && gdk_pixbuf_save(icon, path.c_str(), "png", nullptr, nullptr);
  if (icon) g_object_unref(icon);
  if (!saved) return base::fail("no icon");

  if (!tray_menu_) {
    tray_menu_ = gtk_menu_new();
    // A new menu has a floating reference. Sinking it makes the reference the shell's own,
    // whatever the indicator does with the menu.
    g_object_ref_sink(tray_menu_);
  }
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    // Each id has its own heap string, because the signal keeps a bare pointer to it and tray_ids_
    // moves its elements when it grows.
    tray_ids_.push_back(std::make_unique<std::string>(item.id));
    g_object_set_data(G_OBJECT(entry), "montaro-shell", this);
    // A C callback can't capture, so the shell travels as data on the entry and the id as the
    // signal's user data.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer id) {
                       auto* shell = static_cast<GtkShell*>(
                           g_object_get_data(G_OBJECT(menu_item), "montaro-shell"));
                       if (shell->handlers_.on_tray_menu) {
                         shell->handlers_.on_tray_menu(*static_cast<std::string*>(id));
                       }
                     }),
                     tray_ids_.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), entry);
    gtk_widget_show(entry);
  }
  if (!indicator_) {
    // By absolute file name: the theme-path variant reads past the icon search path when the
    // indicator falls back to a status icon.
    indicator_ = app_indicator_new(std::string(k_identifier).c_str(), path.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
  if (!indicator_) return base::fail("no tray");
  app_indicator_set_title(indicator_, config.tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// Also true when the shell has no windows.
bool GtkShell::foreground_is_other_program() {
  for (auto& window : all_windows()) {
    if (gtk_window_is_active(window->gtk_window())) return false;
  }
  return true;
}

void GtkShell::exit(int code) {
  // Posted, so that other threads may call it and a call from setup counts: a quit before
  // g_main_loop_run would be lost, while the queued task runs once the loop turns.
  post([this, code] {
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  });
}

int GtkShell::run(const GtkHostOptions& options, const SetupCallback& setup) {
  std::vector<std::string> args =
      options.args.empty() ? std::vector<std::string>{"montaro"} : options.args;
  // The pointers lead into the strings of args, which must outlive them. C expects the closing
  // null, which argc doesn't count.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argv_pointer = argv.data();
  main_thread_ = std::this_thread::get_id();
  // X11 first, XWayland included: only an X11 window can take a player's picture.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(&argc, &argv_pointer)) {
    std::cerr << "error while running Montaro: cannot open the display\n";
    return 1;
  }
  x11_ = gdk_display_is_x11();

  runtime_folder_ = options.runtime_folder.empty() ? runtime_folder() : options.runtime_folder;
  if (options.single_instance) {
    auto claimed = SingleInstance::claim(runtime_folder_, k_identifier);
    if (!claimed) {
      std::cerr << "error while running Montaro: " << claimed.error().full_text() << "\n";
      return 1;
    }
    if (!*claimed) return 0;  // the running copy comes to the front instead
    single_instance_ = std::move(*claimed);
    single_instance_watch_ = g_unix_fd_add(
        single_instance_->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          // One wake-up may stand for several calls. The source stays in place until the
          // destructor removes it.
          int calls = shell->single_instance_->take_calls();
          for (int i = 0; i < calls; ++i) {
            if (shell->handlers_.bring_to_front) shell->handlers_.bring_to_front();
          }
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  // Running before setup, so that setup and the threads it starts can already post.
  tasks_->start();
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (options.web_data_folder.empty()) {
    context_ = webkit_web_context_new();
  } else {
    auto data = options.web_data_folder / "data";
    auto cache = options.web_data_folder / "cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  }
  // Before any page loads: its policy names the media server's origin.
  if (auto started = media_server_.start(); started) {
    media_origin_ = media_server_.origin();
    if (schemes_.media_base) schemes_.media_base(media_server_.media_base());
  } else {
    base::log_warn("shell", "no media for the page: " + started.error().full_text());
  }
  // Registered before the first window is made on this context, so that its page finds the schemes
  // when it loads.
  register_page_schemes(context_, *this);
  const auto& record = main_window_record();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(std::string(record.label),
                     std::make_shared<GtkHostWindow>(*this, context_, record, true));
  }

  if (setup) {
    auto status = setup(*this);
    if (!status) {
      std::cerr << "Failed to setup app: " << status.error().full_text() << "\n";
      return 101;
    }
  }
  g_main_loop_run(loop_);
  return exit_code_;
}

}  // namespace detail

int run_gtk_host(const GtkHostOptions& options, core::ShellHandlers handlers,
                 SchemeHandlers schemes, CommandSink commands, SetupCallback setup) {
  detail::GtkShell shell(std::move(handlers), std::move(schemes), std::move(commands));
  return shell.run(options, setup);
}

}  // namespace montaro::shell
