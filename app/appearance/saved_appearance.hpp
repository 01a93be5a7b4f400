#pragma once
// How a window is to look, from the settings key `appearance` (written by no one here: the page's
// own choices once had it): the colour scheme, the glass strength and the choice about reducing
// transparency, and the answer the page gets from them and from the desktop's own setting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/records.hpp"

namespace montaro::appearance {

struct SavedAppearance {
  std::string colourway = "slate";
  std::uint8_t glass = 60;     // percent, 0 to 100
  std::optional<bool> reduce;  // none: no choice made, the desktop decides
  bool operator==(const SavedAppearance&) const = default;
};

struct Appearance {
  std::string colourway;
  std::uint8_t glass = 0;
  bool reduce = false;
  bool follows_windows = false;
  std::optional<bool> windows_transparency;
  bool mica = false;
};
constexpr auto json_record(const Appearance*) {
  using A = Appearance;
  return json::record<A>(
      "Appearance", json::field("colourway", &A::colourway), json::field("glass", &A::glass),
      json::field("reduce", &A::reduce), json::field("followsWindows", &A::follows_windows),
      json::field("windowsTransparency", &A::windows_transparency), json::field("mica", &A::mica));
}

// The saved value taken whole or not at all: none, text that doesn't read, an unknown colour
// scheme or a glass above 100 give the defaults for all three fields.
SavedAppearance read_saved_appearance(std::optional<std::string_view> text);

// The answer: a saved choice wins; without one, transparency is reduced exactly when the desktop
// is known to have it off.
Appearance appearance_answer(const SavedAppearance& saved,
                             std::optional<bool> desktop_transparency);

}  // namespace montaro::appearance
