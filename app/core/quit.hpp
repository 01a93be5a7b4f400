#pragma once
// Quitting the program: downloads and the transfer engine stop, then the process ends with 0.

namespace montaro::core {

class App;

void quit_app(App& app);

}  // namespace montaro::core
