#pragma once
// What the page sends, brought into the ranges the player and the window system take, so that no
// value outside them (not a number, infinite, huge) is written for the library.

#include <cstdint>

#include "app/core/window_shell.hpp"

namespace montaro::review::player {

// Not a number counts as 0; the rest clamped into [low, high].
double clamp_value(double value, double low, double high);

inline constexpr double k_min_speed = 0.0625;
inline constexpr double k_max_speed = 16;
inline constexpr double k_max_volume = 4;
// Far beyond any clip, and short enough to write.
inline constexpr double k_max_seconds = 1e7;

// A window system rectangle: X11 positions and sizes are 16-bit.
core::PageRect surface_rect(const core::PageRect& rect);

}  // namespace montaro::review::player
