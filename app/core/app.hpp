#pragma once
// The application handle: what commands, tasks and window events reach the program through.
// The state appears once setup has built it; before that only the shell and the runtime exist.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/window_shell.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/timers.hpp"
#include "base/set_once.hpp"

namespace montaro::core {

class AppState;
class Downloads;   // downloads.hpp
class ShareTable;  // share_table.hpp

class App {
 public:
  App(WindowShell& shell, montaro::runtime::Runtime& runtime);
  // For a program whose shell appears only once its event loop is being set up.
  explicit App(montaro::runtime::Runtime& runtime);
  ~App();
  void attach_shell(WindowShell& shell) { shell_ = &shell; }

  WindowShell& shell() { return *shell_; }
  montaro::runtime::Runtime& runtime() { return runtime_; }
  // Where the program's periodic work gets its timers.
  base::Timers& timers() { return *timers_; }

  // The running downloads, on a strand of the runtime's own.
  Downloads& downloads() { return *downloads_; }
  // This PC's shared folders as they run, on a strand of their own over the blocking pool. Kept
  // here rather than in the state: its jobs block, so the strand needs the runtime's pool, and it
  // takes jobs for as long as the application lives, also once the runtime has begun to stop (the
  // publishes still ending, the engine stop at quit).
  ShareTable& share_table() { return *share_table_; }

  // Installed once by setup; false when a state was already installed.
  bool install_state(std::shared_ptr<AppState> state) { return state_.set(std::move(state)); }
  // Null until setup has installed it.
  std::shared_ptr<AppState> state() const {
    auto held = state_.get();
    return held ? *held : nullptr;
  }

  // What quitting runs before it stops the engine: the stop of every download, installed with the
  // download worker; it calls `done` once that is over. None: no download can be running.
  using StopDownloads = std::function<void(std::function<void()> done)>;
  bool set_stop_downloads(StopDownloads stop) { return stop_downloads_.set(std::move(stop)); }
  std::optional<StopDownloads> stop_downloads() const { return stop_downloads_.get(); }

  // The program's own command-line arguments, its path left out; set once by setup, so an
  // update can start the new program with them.
  bool set_arguments(std::vector<std::string> arguments) {
    return arguments_.set(std::move(arguments));
  }
  std::vector<std::string> arguments() const {
    return arguments_.get().value_or(std::vector<std::string>{});
  }

  // Set when quitting starts and never cleared: threads of their own stop telling the windows.
  void begin_quitting() { quitting_.store(true); }
  bool quitting() const { return quitting_.load(); }

 private:
  WindowShell* shell_ = nullptr;
  montaro::runtime::Runtime& runtime_;
  std::unique_ptr<base::Timers> timers_;
  const std::unique_ptr<Downloads> downloads_;
  base::SetOnce<std::shared_ptr<AppState>> state_;
  // Goes before the state (its watchers read the state's clock) and, like the application, before
  // the runtime's pool (its strand is over it).
  const std::unique_ptr<ShareTable> share_table_;
  base::SetOnce<StopDownloads> stop_downloads_;
  base::SetOnce<std::vector<std::string>> arguments_;
  std::atomic<bool> quitting_{false};
};

}  // namespace montaro::core
