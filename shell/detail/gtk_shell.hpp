#pragma once
// Internals of the GTK/WebKit host; included only by shell/gtk_*.cpp.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/detail/host_window.hpp"
#include "shell/detail/media_server.hpp"
#include "shell/detail/resize_edge.hpp"
#include "shell/detail/single_instance.hpp"
#include "shell/shell.hpp"
#include "shell/window_config.hpp"

namespace montaro::shell::detail {

inline constexpr std::string_view k_app_origin = "montaro://app";
inline constexpr std::string_view k_dispatch_function = "__montaroDispatch";

class GtkShell;

// Tasks for the GTK main thread from any thread, drained by one idle source. Shared, so that a
// reply a worker sends after the shell has ended finds it; such tasks are dropped.
class MainThreadQueue {
 public:
  void start();
  void stop();  // on the main thread
  void post(std::function<void()> task);

 private:
  static gboolean drain(gpointer self);
  std::mutex mutex_;  // guards everything below
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0;
  bool running_ = false;
};

class GtkHostWindow final : public HostWindow {
 public:
  // `keeps_open`: the user's close only tells the core (the main window); other windows close
  // for real and are then destroyed. `on_event` hears this window's events besides the shell's
  // handlers.
  GtkHostWindow(GtkShell& shell, WebKitWebContext* context, const WindowRecord& record,
                bool keeps_open, core::WindowEventHandler on_event = {});
  ~GtkHostWindow() override;
  GtkHostWindow(const GtkHostWindow&) = delete;
  GtkHostWindow& operator=(const GtkHostWindow&) = delete;

  std::string label() const override { return label_; }
  WindowFrame frame() override;
  base::Result<bool> is_minimised() override;
  base::Result<bool> is_visible() override;
  base::Result<bool> is_maximised() override;
  base::Result<core::PhysicalPosition> outer_position() override;
  base::Result<core::PhysicalSize> inner_size() override;
  base::Result<std::vector<core::Monitor>> monitors() override;
  base::Status set_inner_size(core::PhysicalSize size) override;
  base::Status set_outer_position(core::PhysicalPosition position) override;
  base::Status set_title(const std::string& title) override;
  base::Status maximise() override;
  base::Status unminimise() override;
  base::Status show() override;
  base::Status hide() override;
  base::Status focus() override;
  base::Status show_behind_others() override;
  void set_big_icon() override;

  std::string title() override;
  base::Status minimise() override;
  base::Status toggle_maximise() override;
  base::Status start_dragging() override;
  base::Status set_always_on_top(bool on_top) override;
  base::Status request_close() override;

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  bool page_loaded() const { return page_loaded_; }
  bool gone() const { return gone_; }
  // Whether the view shows a document of the app origin.
  bool shows_app_origin() const;
  // Hands the page an event through its dispatch function.
  void dispatch(const std::string& event, const std::string& payload_json);

  // Player surfaces over the page, on the main thread: native child windows known by their X11
  // window id. Placing or removing one this window doesn't hold answers false.
  base::Result<std::uint64_t> add_player_surface(const core::PageRect& rect);
  bool place_player_surface(std::uint64_t id, const core::PageRect& rect);
  bool remove_player_surface(std::uint64_t id);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_pointer_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_surface_position(GtkOverlay*, GtkWidget* child, GdkRectangle* where,
                                      gpointer self);
  int scale() const;
  void tell_core(core::WindowEvent event);
  // Tells the page its window's inner size and maximised state when either changed.
  void notify_resized();
  // The border band the pointer is on, when this window is resized from its own edges.
  std::optional<Edge> edge_at(double x, double y) const;

  GtkShell& shell_;
  std::string label_;
  bool keeps_open_ = false;
  bool own_edges_ = false;  // frameless and resizable: the window is resized from its border
  core::WindowEventHandler on_event_;
  GtkWidget* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;  // the view, with the player surfaces above it
  WebKitWebView* view_ = nullptr;
  struct PlayerSurface {
    GtkWidget* area = nullptr;  // owned by the overlay
    GdkRectangle where{};       // in the overlay, already clamped
  };
  std::map<std::uint64_t, PlayerSurface> surfaces_;  // emptied when the window is destroyed
  bool gone_ = false;  // destroyed by a close; the objects stay referenced until this ends
  bool minimised_ = false;
  bool maximised_ = false;
  bool page_loaded_ = false;
  bool edge_cursor_ = false;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
  std::optional<std::string> last_notice_;
};

class GtkShell final : public core::WindowShell {
 public:
  GtkShell(core::ShellHandlers handlers, SchemeHandlers schemes, CommandSink commands);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  int run(const GtkHostOptions& options, const SetupCallback& setup);

  std::shared_ptr<core::Window> window(std::string_view label) override { return find(label); }
  base::Status emit(std::string_view event, std::string_view payload_json) override;
  void post(std::function<void()> task) override;
  base::Status show_tray(const core::TrayConfig& config) override;
  bool foreground_is_other_program() override;
  void exit(int code) override;
  base::Result<std::optional<std::string>> pick_folder(core::Window* owner) override;
  base::Result<std::optional<std::string>> pick_open_file(core::Window* owner,
                                                          const core::OpenDialog& dialog) override;
  base::Result<std::optional<std::string>> pick_save_file(core::Window* owner,
                                                          const core::SaveDialog& dialog) override;
  base::Result<std::shared_ptr<core::Window>> create_review_window(
      bool show, core::WindowEventHandler on_event) override;

  base::Status drag_files(core::Window* owner, const core::FileDrag& drag) override;

  base::Status can_host_player() override;
  base::Result<std::optional<std::uint64_t>> create_player_surface(
      core::Window& owner, const core::PageRect& rect) override;
  void place_player_surface(std::uint64_t surface, const core::PageRect& rect) override;
  void destroy_player_surface(std::uint64_t surface) override;

  // Runs a step on the main thread with the owner's window (null when it is gone or none was
  // given) and waits for its answer; a step that runs a loop of its own blocks the caller that long.
  // A step dropped unrun at the end answers `unanswered`.
  base::Result<std::optional<std::string>> run_in_window(
      core::Window* owner,
      std::function<base::Result<std::optional<std::string>>(GtkHostWindow*)> step,
      std::string_view unanswered = "the dialog was closed with the window");
  // Runs a dialog on the main thread, modal to the owner's window, and waits for its answer.
  base::Result<std::optional<std::string>> run_dialog(
      core::Window* owner,
      std::function<base::Result<std::optional<std::string>>(GtkWindow*)> dialog);

  std::vector<std::shared_ptr<GtkHostWindow>> all_windows();
  std::shared_ptr<GtkHostWindow> find(std::string_view label);
  std::shared_ptr<GtkHostWindow> find(WebKitWebView* view);
  const core::ShellHandlers& handlers() const { return handlers_; }
  // Whether the tray icon is up.
  bool has_tray() const { return indicator_ != nullptr; }
  const SchemeHandlers& schemes() const { return schemes_; }
  // The media server's "http://127.0.0.1:PORT"; empty when it isn't running.
  const std::string& media_origin() const { return media_origin_; }
  const CommandSink& commands() const { return commands_; }
  const std::shared_ptr<MainThreadQueue>& tasks() const { return tasks_; }
  // Whether the caller is the thread that runs the shell's loop, its set-up included.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs the task on the main thread: at once when called there, else posted without waiting.
  void on_main(std::function<void()> task);
  // Lets go of a window that was destroyed, after the signal that told of it.
  void forget(const std::string& label);

 private:
  core::ShellHandlers handlers_;
  SchemeHandlers schemes_;
  CommandSink commands_;
  MediaServer media_server_;
  std::string media_origin_;
  std::filesystem::path runtime_folder_;
  WebKitWebContext* context_ = nullptr;
  // Changed on the main thread only; looked up from any.
  std::mutex windows_mutex_;  // guards windows_
  std::map<std::string, std::shared_ptr<GtkHostWindow>, std::less<>> windows_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::vector<std::unique_ptr<std::string>> tray_ids_;
  std::unique_ptr<SingleInstance> single_instance_;
  guint single_instance_watch_ = 0;

  std::shared_ptr<MainThreadQueue> tasks_ = std::make_shared<MainThreadQueue>();

  int exit_code_ = 0;
  GMainLoop* loop_ = nullptr;
  bool dragging_ = false;        // a drag's loop runs; the main thread's alone
  bool x11_ = false;             // GDK opened an X11 display; set once before the loop runs
  std::thread::id main_thread_;  // set once as the run starts
};

// Whether GDK's default display is an X11 one (the only kind whose windows a player can embed).
bool gdk_display_is_x11();

// Registers the app origin and the thumb and ipc schemes on the context.
void register_page_schemes(WebKitWebContext* context, GtkShell& shell);

}  // namespace montaro::shell::detail
