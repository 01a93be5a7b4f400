#pragma once
// Quieting the shared folders and the transfer engine before the program ends (quitting, or
// installing an update, after the downloads stopped).

#include <functional>
#include <memory>

namespace montaro::core {

class App;
class AppState;

// Removes every entry of the share table in its turn (each watcher stops with its entry; nothing
// is written, so every share loads again at the next start), then stops the engine when it runs.
// Runs on the blocking pool and calls `done` there once both are over; no time limit of its own.
// A second call finds an empty table and an engine already stopping.
void stop_engine(App& app, std::shared_ptr<AppState> state, std::function<void()> done);

}  // namespace montaro::core
