#pragma once
// Resolve's marker colours, spelled and capitalised as it spells them: what a note may carry, and
// what a marker file may name.

#include <algorithm>
#include <array>
#include <string_view>

namespace montaro::review {

inline constexpr std::array<std::string_view, 16> k_marker_colours = {
    "Blue", "Cyan",     "Green", "Yellow", "Red",   "Pink", "Purple", "Fuchsia",
    "Rose", "Lavender", "Sky",   "Mint",   "Lemon", "Sand", "Cocoa",  "Cream"};

// One of the 16 names, compared exactly.
inline bool is_marker_colour(std::string_view colour) {
  return std::ranges::find(k_marker_colours, colour) != k_marker_colours.end();
}

}  // namespace montaro::review
