#pragma once
// A window shell that keeps its windows' state in plain fields, for tests of the core's window
// logic; every operation can be made to fail.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/window_shell.hpp"

namespace montaro::test {

class FakeWindow : public core::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {
    core::Monitor screen;
    screen.size = {1920, 1080};
    monitor_list.push_back(screen);
  }

  std::string label() const override { return label_; }
  base::Result<bool> is_minimised() override { return query(minimised, "is_minimised"); }
  base::Result<bool> is_visible() override { return query(visible, "is_visible"); }
  base::Result<bool> is_maximised() override { return query(maximised, "is_maximised"); }
  base::Result<core::PhysicalPosition> outer_position() override {
    return query(position, "outer_position");
  }
  base::Result<core::PhysicalSize> inner_size() override { return query(size, "inner_size"); }
  base::Result<std::vector<core::Monitor>> monitors() override {
    return query(monitor_list, "monitors");
  }

  base::Status set_inner_size(core::PhysicalSize s) override {
    return act("set_inner_size", [&] { size = s; });
  }
  base::Status set_outer_position(core::PhysicalPosition p) override {
    return act("set_outer_position", [&] { position = p; });
  }
  base::Status set_title(const std::string& t) override { return act("set_title", [&] { title = t; }); }
  base::Status maximise() override { return act("maximise", [&] { maximised = true; }); }
  base::Status unminimise() override { return act("unminimise", [&] { minimised = false; }); }
  base::Status show() override { return act("show", [&] { visible = true; }); }
  base::Status hide() override { return act("hide", [&] { visible = false; }); }
  base::Status focus() override { return act("focus", [&] { focused = true; }); }
  base::Status show_behind_others() override {
    return act("show_behind_others", [&] { visible = true; behind = true; });
  }
  void set_big_icon() override { calls.push_back("set_big_icon"); }

  // State, as the shell would report it.
  bool minimised = false, visible = false, maximised = false, focused = false, behind = false;
  core::PhysicalPosition position{100, 100};
  core::PhysicalSize size{1200, 760};
  std::vector<core::Monitor> monitor_list;  // one 1920 x 1080 screen at 0, 0
  std::string title = "Montaro";
  std::set<std::string> failing;    // operations that answer an error
  std::vector<std::string> calls;  // operations that changed something, in order

 private:
  template <class T>
  base::Result<T> query(const T& value, const char* name) {
    if (failing.count(name)) return base::fail(std::string(name) + " failed");
    return value;
  }
  template <class F>
  base::Status act(const char* name, F&& change) {
    if (failing.count(name)) return base::fail(std::string(name) + " failed");
    change();
    calls.emplace_back(name);
    return {};
  }
  std::string label_;
};

// A shell with one window per label; events, tray and exit are recorded, posted tasks run at once.
class FakeShell : public core::WindowShell {
 public:
  FakeShell() { windows["main"] = std::make_shared<FakeWindow>("main"); }

  std::shared_ptr<core::Window> window(std::string_view label) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  base::Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(std::string(event), std::string(payload));
    return {};
  }
  void post(std::function<void()> task) override { task(); }
  base::Status show_tray(const core::TrayConfig& config) override {
    std::lock_guard lock(mutex);
    if (!tray_works) return base::fail("no icon");
    tray = config;
    return {};
  }
  bool foreground_is_other_program() override { return other_in_front; }
  void exit(int code) override {
    std::lock_guard lock(mutex);
    exit_code = code;
  }

  base::Result<std::shared_ptr<core::Window>> create_review_window(
      bool show, core::WindowEventHandler on_event) override {
    std::lock_guard lock(mutex);
    if (!review_creation_works) return base::fail("can't create the window");
    if (windows.count("review")) return base::fail("The review window is open already.");
    auto window = std::make_shared<FakeWindow>("review");
    window->visible = show;
    window->focused = show;
    windows["review"] = window;
    handlers["review"] = std::move(on_event);
    reviews_created.push_back(show);
    return std::shared_ptr<core::Window>(window);
  }
  // As if the user closed a window made at run time: it goes, and its handler hears so.
  void close_window(const std::string& label) {
    std::shared_ptr<FakeWindow> window;
    core::WindowEventHandler handler;
    {
      std::lock_guard lock(mutex);
      auto found = windows.find(label);
      if (found == windows.end()) return;
      window = found->second;
      windows.erase(found);
      handler = std::move(handlers[label]);
      handlers.erase(label);
    }
    if (handler) handler(*window, core::WindowEvent::destroyed);
  }

  base::Result<std::optional<std::string>> pick_folder(core::Window* owner) override {
    std::lock_guard lock(mutex);
    picker_owners.push_back(owner ? owner->label() : std::string());
    if (folder_choice) return *folder_choice;
    return base::fail("no folder chooser");
  }

  base::Result<std::optional<std::string>> pick_save_file(core::Window* owner,
                                                          const core::SaveDialog& dialog) override {
    std::lock_guard lock(mutex);
    save_dialogs.push_back({owner ? owner->label() : std::string(), dialog});
    if (save_choice) return *save_choice;
    return base::fail("no save dialog");
  }

  base::Result<std::optional<std::string>> pick_open_file(core::Window* owner,
                                                          const core::OpenDialog& dialog) override {
    std::lock_guard lock(mutex);
    open_dialogs.push_back({owner ? owner->label() : std::string(), dialog});
    if (open_choice) return *open_choice;
    return base::fail("no open-file dialog");
  }

  // A drag that ends at once; without `drags_work` it answers as the page host does.
  base::Status drag_files(core::Window* owner, const core::FileDrag& drag) override {
    std::lock_guard lock(mutex);
    if (!drags_work) return WindowShell::drag_files(owner, drag);
    drags.push_back({owner ? owner->label() : std::string(), drag.files, drag.picture_file,
                     std::string(drag.picture_png)});
    if (drag_refusal) return base::fail(*drag_refusal);
    return {};
  }

  base::Status can_host_player() override {
    if (player_host_refusal) return base::fail(*player_host_refusal);
    return {};
  }

  FakeWindow& main() { return *windows.at("main"); }

  std::mutex mutex;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::map<std::string, core::WindowEventHandler> handlers;  // of windows made at run time
  bool review_creation_works = true;
  std::vector<bool> reviews_created;  // the `show` of each review window made
  std::vector<std::pair<std::string, std::string>> emitted;
  std::optional<core::TrayConfig> tray;
  bool tray_works = true;
  bool other_in_front = false;
  std::optional<int> exit_code;
  // What the folder chooser answers: a path, none for cancel; unset makes it fail.
  std::optional<std::optional<std::string>> folder_choice;
  std::vector<std::string> picker_owners;  // label of each chooser's owner, "" for none
  // What the save dialog answers, the same way.
  std::optional<std::optional<std::string>> save_choice;
  std::vector<std::pair<std::string, core::SaveDialog>> save_dialogs;  // owner label, dialog
  // What the open-file dialog answers, the same way.
  std::optional<std::optional<std::string>> open_choice;
  std::vector<std::pair<std::string, core::OpenDialog>> open_dialogs;  // owner label, dialog
  // Each drag as it was handed over, its picture's bytes copied.
  struct Drag {
    std::string owner;
    std::vector<std::string> files;
    std::string picture_file;
    std::string picture_png;
  };
  bool drags_work = false;
  std::optional<std::string> drag_refusal;  // what a drag that was handed over answers
  std::vector<Drag> drags;
  // Why no player window can be made here; unset, one can.
  std::optional<std::string> player_host_refusal;
};

}  // namespace montaro::test
