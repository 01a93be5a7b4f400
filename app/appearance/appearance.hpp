#pragma once
// The answer of `get_appearance`: the saved appearance and the desktop's transparency setting.

#include "app/appearance/saved_appearance.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::appearance {

// The desktop's transparency switch: none where it can't be read.
std::optional<bool> desktop_transparency();

// Reads the setting under the database lock (a database error counts as no value); never fails.
Appearance window_appearance(core::AppState& state);

}  // namespace montaro::appearance
