/*
 * Saves and restores the main window's place as JSON text, and brings the window to the front or
 * shows it behind others. Saving decides on each call whether there is something to write and
 * leaves the storing to the caller. Restoring reads the same text back and corrects it for the
 * monitors and the minimum size.
 */
#include "app/core/window_place.hpp"

#include <algorithm>

#include "json/records.hpp"

namespace montaro::core {

constexpr auto json_record(const WindowPlace*) {
  return json::record<WindowPlace>("WindowPlace", json::field("x", &WindowPlace::x),
                                   json::field("y", &WindowPlace::y),
                                   json::field("w", &WindowPlace::w),
                                   json::field("h", &WindowPlace::h),
                                   json::field("max", &WindowPlace::max));
}

namespace {
constexpr std::uint32_t k_min_w = 900;
constexpr std::uint32_t k_min_h = 600;
constexpr auto k_save_interval = std::chrono::milliseconds(400);

// A point 40 px right of and 10 px below the top-left corner must lie on some monitor.
bool position_visible(const WindowPlace& place, const std::vector<Monitor>& monitors) {
  // Widened to 64 bits before adding, so a place near the 32-bit limit cannot overflow. On a
  // monitor from 0 to 1920, x = -40 gives 0 and passes, -41 gives -1 and fails, and 1880 gives
  // 1920, just past the right edge.
  std::int64_t px = std::int64_t{place.x} + 40, py = std::int64_t{place.y} + 10;
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    return m.origin.x <= px && px < std::int64_t{m.origin.x} + m.size.w && m.origin.y <= py &&
           py < std::int64_t{m.origin.y} + m.size.h;
  });
}
}  // namespace

std::optional<WindowPlace> parse_window_place(const std::optional<std::string>& stored) {
  // Nothing stored and text that does not parse both give no place, so callers treat damaged text
  // like a first start.
  if (!stored) return std::nullopt;
  auto place = json::read_text<WindowPlace>(*stored);
  if (!place) return std::nullopt;
  return *place;
}

std::string window_place_json(const WindowPlace& place) { return json::to_json(place); }

std::optional<std::string> PlaceSaver::next_write(Window& window,
                                                  const std::optional<std::string>& stored) {
  // A query that fails counts as false: an unknown minimised state lets the save go on, an unknown
  // visibility ends it.
  if (window.is_minimised().value_or(false)) return std::nullopt;
  if (!window.is_visible().value_or(false)) return std::nullopt;
  auto previous = parse_window_place(stored);
  WindowPlace next;
  // A maximised window's own bounds are not saved. The earlier normal bounds are kept and only the
  // flag is set, so un-maximising after a restart has a size to return to; with none stored,
  // nothing is written.
  if (window.is_maximised().value_or(false)) {
    if (!previous) return std::nullopt;
    next = *previous;
    next.max = true;
  } else {
    auto position = window.outer_position();
    auto size = window.inner_size();
    if (!position || !size) return std::nullopt;
    // Outer position with inner size, the same pair that restore_window_place sets.
    next = {position->x, position->y, size->w, size->h, false};
  }
  {
    std::lock_guard lock(mutex_);
    auto now = clock_.steady_now();
    // Writes are spaced out only while the maximised flag is unchanged. After a save at 1000 ms, a
    // move at 1300 is skipped and one at 1400 is written, but maximising at 1300 is written at
    // once.
    if (previous && last_save_ && next.max == previous->max) {
      // A clock reading no later than the last save counts as zero time gone, which skips the
      // write.
      auto gone = now > *last_save_ ? now - *last_save_ : std::chrono::steady_clock::duration{};
      if (gone < k_save_interval) return std::nullopt;
    }
    last_save_ = now;
  }
  return window_place_json(next);
}

void restore_window_place(Window& window, const std::optional<std::string>& stored) {
  auto place = parse_window_place(stored);
  if (!place) return;
  auto monitors = window.monitors();
  // If the monitors cannot be listed, the position is left alone, while the size is still
  // restored.
  bool usable = monitors.ok() && position_visible(*place, *monitors);
  (void)window.set_inner_size({std::max(place->w, k_min_w), std::max(place->h, k_min_h)});
  if (usable) (void)window.set_outer_position({place->x, place->y});
  // Maximised last, after the normal size and position have been set.
  if (place->max) (void)window.maximise();
}

void show_window(Window& window) {
  (void)window.unminimise();
  (void)window.show();
  (void)window.focus();
}

void show_window_quietly(Window& window, bool in_background) {
  // If showing it behind the others fails, the window is shown in front rather than not at all.
  if (in_background && window.show_behind_others().ok()) return;
  show_window(window);
}

}  // namespace montaro::core
