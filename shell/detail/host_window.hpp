#pragma once
// What both hosts' windows offer beyond core::Window: the operations the page itself may call.

#include <string>
#include <string_view>

#include "app/core/window_shell.hpp"

namespace montaro::shell::detail {

// What the host around a window has, so the page offers only what works there.
struct WindowFrame {
  bool buttons = true;  // minimising, maximising and closing act on a real window
  bool tray = false;    // a tray icon keeps the program reachable once the window is closed
};

class HostWindow : public core::Window {
 public:
  virtual WindowFrame frame() = 0;
  virtual std::string title() = 0;
  virtual base::Status minimise() = 0;
  virtual base::Status toggle_maximise() = 0;
  virtual base::Status start_dragging() = 0;
  virtual base::Status set_always_on_top(bool on_top) = 0;
  // As if the user closed the window: the core is told and decides.
  virtual base::Status request_close() = 0;
};

// The notice a page gets when its window's inner size or maximised state changed; the payload
// names the window, since the loopback host's event stream carries every window's events.
inline constexpr std::string_view k_resized_event = "shell:window.resized";
std::string resized_notice(std::string_view label, core::PhysicalSize size, bool maximised);

// Runs one of the shell's own operations ("window.minimise") for the page and gives the reply's
// JSON text. The caller has already checked the access list.
base::Result<std::string> run_shell_operation(HostWindow& window, std::string_view operation,
                                              std::string_view args_json);

}  // namespace montaro::shell::detail
