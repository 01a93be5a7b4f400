#include <iostream>

#include "shell/shell.hpp"

namespace montaro::shell {

int run_gtk_host(const GtkHostOptions&, core::ShellHandlers, SchemeHandlers, CommandSink,
                 SetupCallback) {
  std::cerr << "error while running Montaro: the GTK host is not available; use --headless\n";
  return 1;
}

}  // namespace montaro::shell
