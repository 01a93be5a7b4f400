/*
 * Ends the program through the app's shell, with exit code 0.
 */
#include "app/core/quit.hpp"

#include "app/core/app.hpp"

namespace montaro::core {

void quit_app(App& app) { app.shell().exit(0); }

}  // namespace montaro::core
