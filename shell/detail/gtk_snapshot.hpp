#pragma once
// What tests reach of a GTK host window beyond core::Window (the page's state and a picture).

#include <functional>
#include <string>

#include "app/core/window_shell.hpp"

namespace montaro::shell {

// Whether the window's page has finished loading; false for windows of another host.
bool gtk_page_loaded(core::Window& window);
// A PNG of the window's web view as drawn now, given on the shell's main thread.
void gtk_snapshot_png(core::Window& window, std::function<void(base::Result<std::string>)> done);

}  // namespace montaro::shell
