#pragma once
// Where the main window was, kept in the settings key `window_place`, and putting it back.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/window_shell.hpp"
#include "base/clock.hpp"

namespace montaro::core {

// Physical pixels; while maximised x, y, w, h stay those of the last normal placement.
struct WindowPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool max = false;
  bool operator==(const WindowPlace&) const = default;
};

// The stored text read strictly; anything unreadable is no placement.
std::optional<WindowPlace> parse_window_place(const std::optional<std::string>& stored);
std::string window_place_json(const WindowPlace& place);

// Decides which placements get written while the window moves: at most one every 400 ms unless
// the maximised state changes.
class PlaceSaver {
 public:
  explicit PlaceSaver(const base::Clock& clock) : clock_(clock) {}
  // The JSON to store for the window's current placement, or none when nothing is to be written.
  std::optional<std::string> next_write(Window& window, const std::optional<std::string>& stored);

 private:
  const base::Clock& clock_;
  std::mutex mutex_;  // guards last_save_
  std::optional<std::chrono::steady_clock::time_point> last_save_;
};

// Applies a saved placement: size (at least 900 x 600), position when a monitor shows it, and
// the maximised state. Failures are ignored one by one.
void restore_window_place(Window& window, const std::optional<std::string>& stored);

// Un-minimise, show and focus, each failure ignored.
void show_window(Window& window);
// The first show: behind the window in front when asked and possible, else a normal show.
void show_window_quietly(Window& window, bool in_background);

}  // namespace montaro::core
