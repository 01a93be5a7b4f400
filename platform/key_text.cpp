/*
 * Turns a typed key such as "ctrl + alt + f9" into modifier bits, a virtual-key code and one fixed
 * spelling, or into a sentence saying why it was refused. The text is cut into a modifier part and
 * a key part; the modifiers are read first, then the key is looked up, then the combination is
 * checked. The first step to fail decides the sentence, so an unknown modifier is reported before
 * an unknown key. Letter case is folded for ASCII alone, which keeps the result independent of the
 * locale. Nothing is kept between calls.
 */
#include "platform/key_text.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace montaro::platform {
namespace {

// Unlike std::isspace this is defined for negative chars, which the bytes of UTF-8 text can be.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and lives no longer than that; text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct ModifierName {
  std::string_view name;
  std::uint32_t bit;
};
constexpr std::array<ModifierName, 7> k_modifier_names{{{"ctrl", k_mod_control},
                                                        {"control", k_mod_control},
                                                        {"alt", k_mod_alt},
                                                        {"shift", k_mod_shift},
                                                        {"win", k_mod_win},
                                                        {"windows", k_mod_win},
                                                        {"meta", k_mod_win}}};

struct NamedKey {
  std::string_view display;
  std::uint32_t virtual_key;
};
// `display` is both the spelling accepted, in either letter case, and the one given back, so a
// canonical text parses again. There are no short forms: "PgUp" is not found.
constexpr std::array<NamedKey, 13> k_named_keys{{{"Insert", 0x2D},
                                                 {"Delete", 0x2E},
                                                 {"Home", 0x24},
                                                 {"End", 0x23},
                                                 {"PageUp", 0x21},
                                                 {"PageDown", 0x22},
                                                 {"Left", 0x25},
                                                 {"Up", 0x26},
                                                 {"Right", 0x27},
                                                 {"Down", 0x28},
                                                 {"Pause", 0x13},
                                                 {"ScrollLock", 0x91},
                                                 {"Space", 0x20}}};

// Function keys have consecutive codes, so F9 is 0x70 + 9 - 1 = 0x78.
constexpr std::uint32_t k_vk_f1 = 0x70;
constexpr std::uint32_t k_vk_pause = 0x13;
constexpr std::uint32_t k_vk_scroll_lock = 0x91;

struct KeyOnly {
  std::uint32_t virtual_key;
  std::string display;
};

// F1 to F24, written without a leading zero; 0 when the text is no function key.
int function_number(std::string_view key) {
  // At most two digits get through, so the number can't overflow. "f0" and "f05" stop here at the
  // zero, "f25" at the range check below.
  if (key.size() < 2 || key.size() > 3 || lower(key[0]) != 'f' || key[1] == '0') return 0;
  int number = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number <= 24 ? number : 0;
}

// Single characters are settled first, so "f" is the letter and never reaches the function keys.
// Text that fits no form gives nullopt, and the caller words the refusal.
std::optional<KeyOnly> key_of(std::string_view key) {
  if (key.size() == 1) {
    const char c = upper(key[0]);
    // For letters and digits the virtual-key code equals the upper-case ASCII code: "k" gives
    // 0x4B.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      return KeyOnly{static_cast<std::uint32_t>(c), std::string(1, c)};
    }
    return std::nullopt;
  }
  if (const int number = function_number(key); number != 0) {
    return KeyOnly{k_vk_f1 + static_cast<std::uint32_t>(number) - 1, "F" + std::to_string(number)};
  }
  // The length must be exactly four, "num" and one sign, so "num" alone falls through to the names
  // and isn't found. "num5" gives 0x60 + 5 = 0x65.
  if (key.size() == 4 && same_text(key.substr(0, 3), "num")) {
    const char c = key[3];
    std::uint32_t code = 0;
    if (c >= '0' && c <= '9')
      code = 0x60 + static_cast<std::uint32_t>(c - '0');
    else if (c == '*')
      code = 0x6A;
    else if (c == '+')
      code = 0x6B;
    else if (c == '-')
      code = 0x6D;
    else if (c == '.')
      code = 0x6E;
    else if (c == '/')
      code = 0x6F;
    else
      return std::nullopt;
    return KeyOnly{code, std::string("Num") + c};
  }
  for (const NamedKey& named : k_named_keys) {
    if (same_text(key, named.display))
      return KeyOnly{named.virtual_key, std::string(named.display)};
  }
  return std::nullopt;
}

// The sentence itself is the failure: these are the user's own words to fix.
base::Failure<std::string> refused(std::string message) { return {std::move(message)}; }

// The range runs from F13 (0x7C) to F24 (0x87).
bool works_alone(std::uint32_t virtual_key) {
  return (virtual_key >= k_vk_f1 + 12 && virtual_key <= k_vk_f1 + 23) ||
         virtual_key == k_vk_pause || virtual_key == k_vk_scroll_lock;
}

}  // namespace

base::Expected<ParsedKey, std::string> key_display_name(std::string_view text) {
  text = trimmed(text);
  std::string_view modifier_part;
  std::string_view key_part = text;
  // Here the last plus is the key itself. Cutting at it would leave "Ctrl+Num+" with an empty key;
  // instead the key is "Num+" and "Ctrl+" remains for the modifiers.
  if (text.size() >= 4 && same_text(text.substr(text.size() - 4), "num+")) {
    key_part = text.substr(text.size() - 4);
    modifier_part = text.substr(0, text.size() - 4);
  } else if (const auto plus = text.rfind('+'); plus != std::string_view::npos) {
    // "Ctrl+Alt+F9" splits into "Ctrl+Alt" and "F9". Text without a plus skips both branches and
    // is all key.
    key_part = text.substr(plus + 1);
    modifier_part = text.substr(0, plus);
  }

  std::uint32_t modifiers = 0;
  while (!modifier_part.empty()) {
    const auto plus = modifier_part.find('+');
    const std::string_view piece = trimmed(modifier_part.substr(0, plus));
    modifier_part =
        plus == std::string_view::npos ? std::string_view() : modifier_part.substr(plus + 1);
    // Doubled plus signs are let pass: "Ctrl+Ctrl++alt" gives Ctrl, Ctrl, an empty piece and alt,
    // and the bits 2, 2 and 1 combine to 3.
    if (piece.empty()) continue;
    std::uint32_t bit = 0;
    for (const ModifierName& name : k_modifier_names) {
      if (same_text(piece, name.name)) bit = name.bit;
    }
    // Zero can stand for "not found" because each name in the table has a nonzero bit.
    if (bit == 0) return refused("Montaro doesn't know the key " + std::string(piece) + ".");
    modifiers |= bit;
  }

  key_part = trimmed(key_part);
  const std::optional<KeyOnly> key = key_of(key_part);
  if (!key) {
    return refused("Montaro can't use " + std::string(key_part) +
                   " as a key. Use a letter, a number, F1–F24, the number pad or the arrow keys.");
  }
  // Shift doesn't count here, since Shift+K is ordinary typing. The check follows the lookup
  // because its sentence needs the key's display name.
  if ((modifiers & (k_mod_control | k_mod_alt | k_mod_win)) == 0 &&
      !works_alone(key->virtual_key)) {
    return refused(
        "Add Ctrl or Alt to " + key->display +
        ": on its own it would stop working for typing. F13–F24 work on their own, and most "
        "macro pads can send them.");
  }

  // The order is fixed whatever was typed, so "Alt+Ctrl+F9" and "ctrl+alt+f9" both come out as
  // "Ctrl+Alt+F9".
  std::string display;
  if (modifiers & k_mod_control) display += "Ctrl+";
  if (modifiers & k_mod_alt) display += "Alt+";
  if (modifiers & k_mod_shift) display += "Shift+";
  if (modifiers & k_mod_win) display += "Win+";
  display += key->display;
  return ParsedKey{modifiers, key->virtual_key, std::move(display)};
}

}  // namespace montaro::platform
