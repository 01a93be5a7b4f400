#pragma once
// What the core needs of the window shell. The shell (GTK/WebKit window or the loopback page
// host) implements it; tests hand in a fake. Window operations run on the shell's main thread;
// `emit` and `post` may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::core {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// A rectangle of a window's page in its CSS pixels (the toolkit's logical pixels): position
// relative to the page's top left corner, and size.
struct PageRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Monitor {
  PhysicalPosition origin;
  PhysicalSize size;
};

// One window of the shell, known by its label ("main", "review").
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual base::Result<bool> is_minimised() = 0;
  virtual base::Result<bool> is_visible() = 0;
  virtual base::Result<bool> is_maximised() = 0;
  virtual base::Result<PhysicalPosition> outer_position() = 0;
  virtual base::Result<PhysicalSize> inner_size() = 0;
  virtual base::Result<std::vector<Monitor>> monitors() = 0;

  virtual base::Status set_inner_size(PhysicalSize size) = 0;
  virtual base::Status set_outer_position(PhysicalPosition position) = 0;
  virtual base::Status set_title(const std::string& title) = 0;
  virtual base::Status maximise() = 0;
  virtual base::Status unminimise() = 0;
  virtual base::Status show() = 0;
  virtual base::Status hide() = 0;
  virtual base::Status focus() = 0;
  // Shows the window without activating it and puts it below the other windows; fails where the
  // shell cannot do that, and the caller then shows it normally.
  virtual base::Status show_behind_others() = 0;
  // Gives the window the program's large icon; failures are silent.
  virtual void set_big_icon() = 0;
};

enum class WindowEvent {
  moved,
  resized,
  close_requested,  // the shell has already prevented the close (the main window only)
  destroyed,        // a window made at run time was closed; the shell has let it go
  other,
};

// Told the events of one window, on the shell's main thread.
using WindowEventHandler = std::function<void(Window&, WindowEvent)>;

enum class TrayClick {
  left_up,
  other,
};

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::string tooltip;
  std::vector<TrayItem> items;
};

// What the shell calls back into the core, on its main thread.
struct ShellHandlers {
  std::function<void(Window&, WindowEvent)> on_window_event;
  std::function<void(const std::string& item_id)> on_tray_menu;
  std::function<void(TrayClick)> on_tray_icon;
  std::function<void()> bring_to_front;  // a second start of the program
};

// What the save dialog offers: a file name to start from and the one kind of file it saves.
struct SaveDialog {
  std::string default_name;
  std::string filter_name;       // "Text"
  std::string filter_extension;  // without the dot: "txt"
};

// A drag of files out of a window: their local paths in order, and its picture, a PNG file
// (`picture_file`) or, when that is empty, the PNG bytes `picture_png`.
struct FileDrag {
  std::vector<std::string> files;
  std::string picture_file;
  std::string_view picture_png;
};

// What a shell without a desktop window answers a drag.
inline constexpr std::string_view k_drag_needs_desktop =
    "Dragging files out works in the desktop window.";

// What the open-file dialog offers: one existing file of one kind, the system's own title and
// starting folder.
struct OpenDialog {
  std::string filter_name;       // "DaVinci Resolve project"
  std::string filter_extension;  // without the dot: "drp"
  std::vector<std::string> more_extensions = {};  // offered by the same filter, in this order

  // Every extension of the filter, the first one first.
  std::vector<std::string> extensions() const {
    std::vector<std::string> all{filter_extension};
    all.insert(all.end(), more_extensions.begin(), more_extensions.end());
    return all;
  }
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // The window with this label, or null when it does not exist.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // A named event with its JSON payload to every window.
  virtual base::Status emit(std::string_view event, std::string_view payload_json) = 0;
  // Runs the function on the shell's main thread, soon.
  virtual void post(std::function<void()> task) = 0;
  // Puts up the tray icon with its menu; fails when the shell has no tray or no icon.
  virtual base::Status show_tray(const TrayConfig& config) = 0;
  // True when the window in front belongs to another program (no such window counts as another).
  virtual bool foreground_is_other_program() = 0;
  // Ends the event loop; the process then ends with the code.
  virtual void exit(int code) = 0;
  // Makes the review window, on the shell's main thread: the page at "#review" under its own
  // label, closed for real when the user closes it. Shown and focused when `show` is true, else
  // left hidden. Fails while one exists. Its events go to `on_event` and the shell's handlers.
  virtual base::Result<std::shared_ptr<Window>> create_review_window(bool show,
                                                               WindowEventHandler on_event) {
    (void)show;
    (void)on_event;
    return base::fail("This window shell can't open the review window.");
  }
  // The system's folder chooser, modal to the owner when there is one; blocks until the user
  // answers, so it is called on the blocking pool. None when the user cancels.
  virtual base::Result<std::optional<std::string>> pick_folder(Window* owner) {
    (void)owner;
    return base::fail("This window has no folder chooser.");
  }
  // The system's save dialog, the same way: the chosen file's local path, none when the user
  // cancels. Nothing is written by the shell.
  virtual base::Result<std::optional<std::string>> pick_save_file(Window* owner,
                                                            const SaveDialog& dialog) {
    (void)owner;
    (void)dialog;
    return base::fail("This window has no save dialog.");
  }
  // The system's open-file dialog for a single file, the same way: the chosen file's local path,
  // none when the user cancels. The shell checks neither the file's kind nor that it exists.
  virtual base::Result<std::optional<std::string>> pick_open_file(Window* owner,
                                                            const OpenDialog& dialog) {
    (void)owner;
    (void)dialog;
    return base::fail("This window has no open-file dialog.");
  }
  // Whether this shell can host a player at all; a sentence saying why not (a desktop with no
  // X11 display) when it can't.
  virtual base::Status can_host_player() { return {}; }
  // A native child window over the page of `owner`, placed at `rect`, for a player to draw its
  // picture into: its X11 window id. None when this shell has no native windows (the loopback
  // page host), so the player runs without a picture. May be called from any thread: the step
  // runs on the main thread (at once when the caller is on it) and the caller waits.
  virtual base::Result<std::optional<std::uint64_t>> create_player_surface(Window& owner,
                                                                           const PageRect& rect) {
    (void)owner;
    (void)rect;
    return base::fail("This window shell can't show a player.");
  }
  // Moves and sizes the surface, and raises it; a width or height of 0 or less hides it. Handed
  // to the main thread without waiting; a surface that is gone is left alone.
  virtual void place_player_surface(std::uint64_t surface, const PageRect& rect) {
    (void)surface;
    (void)rect;
  }
  // Destroys the surface on the main thread without waiting; one that is gone (its window was
  // destroyed with it) is left alone.
  virtual void destroy_player_surface(std::uint64_t surface) { (void)surface; }
  // Drags the files out of the owner's page, offered for copying only, while the primary button
  // is held; blocks until the drag ends (dropped or cancelled alike), so it is called on the
  // blocking pool. Fails when the button was already let go or the drag can't start.
  virtual base::Status drag_files(Window* owner, const FileDrag& drag) {
    (void)owner;
    (void)drag;
    return base::fail(std::string(k_drag_needs_desktop));
  }
};

}  // namespace montaro::core
