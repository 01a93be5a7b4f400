#include "app/appearance/appearance.hpp"

#include "app/core/settings.hpp"

namespace montaro::appearance {

// No Linux desktop keeps one transparency switch that every toolkit honours, so none is read and
// the page hears null; nor do our windows have backdrop effects, so there is none to clear.
std::optional<bool> desktop_transparency() { return std::nullopt; }

Appearance window_appearance(core::AppState& state) {
  const std::optional<std::string> stored = core::get_setting(state, "appearance");
  std::optional<std::string_view> text;
  if (stored) text = *stored;
  return appearance_answer(read_saved_appearance(text), desktop_transparency());
}

}  // namespace montaro::appearance
