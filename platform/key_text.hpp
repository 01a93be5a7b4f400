#pragma once
// The text form of a flag button's key ("Ctrl+Alt+F9"): parsed into the hotkey modifier bits and
// virtual-key code the buttons are stored with, and named back in one canonical display form.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace montaro::platform {

inline constexpr std::uint32_t k_mod_alt = 0x0001;
inline constexpr std::uint32_t k_mod_control = 0x0002;
inline constexpr std::uint32_t k_mod_shift = 0x0004;
inline constexpr std::uint32_t k_mod_win = 0x0008;  // the Super key here

struct ParsedKey {
  std::uint32_t modifiers = 0;    // k_mod_* bits
  std::uint32_t virtual_key = 0;  // the key's virtual-key code
  std::string display;            // such as "Ctrl+Shift+K"
  bool operator==(const ParsedKey&) const = default;
};

// The parsed key, or the sentence that tells the user what is wrong with the text.
base::Expected<ParsedKey, std::string> key_display_name(std::string_view text);

}  // namespace montaro::platform
