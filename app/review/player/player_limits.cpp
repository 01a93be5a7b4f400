// Clamping what the page sends for the player.

#include "app/review/player/player_limits.hpp"

#include <algorithm>
#include <cmath>

namespace montaro::review::player {

double clamp_value(double value, double low, double high) {
  // This has to come before the clamp: comparisons with not a number are false, so std::clamp
  // would hand it back unchanged. The 0 is then clamped too, giving 0.0625 for a speed.
  if (std::isnan(value)) value = 0;
  return std::clamp(value, low, high);
}

core::PageRect surface_rect(const core::PageRect& rect) {
  constexpr std::int32_t low = -32768;
  constexpr std::int32_t high = 32767;
  return {std::clamp(rect.x, low, high), std::clamp(rect.y, low, high),
          std::clamp(rect.width, low, high), std::clamp(rect.height, low, high)};
}

}  // namespace montaro::review::player
