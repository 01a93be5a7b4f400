/*
 * Yields the button list from its stored setting, or builds a default one when that setting is
 * absent or can't be read.
 */
#include <optional>
#include <string>
#include <utility>

#include "app/core/platform_defaults.hpp"
#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "platform/key_text.hpp"

namespace montaro::obs {
namespace {

std::vector<Binding> default_bindings(const std::optional<std::string>& older_key) {
  std::string first_key(core::k_first_flag_key);
  if (older_key) {
    // An older key that doesn't parse leaves the built-in first key in place.
    if (auto parsed = platform::key_display_name(*older_key)) first_key = parsed->display;
  }
  return {
      flag_binding(first_key, "Flag", "Red"),
      flag_binding("", "Highlight", "Green"),
      flag_binding("", "Cut this", "Yellow"),
      Binding{"", "undo", std::string(k_undo_button_label), ""},
  };
}

}  // namespace

std::vector<Binding> load_bindings(core::AppState& state) {
  if (auto stored = core::get_setting(state, "obs_keys")) {
    if (auto list = read_stored_bindings(*stored)) return std::move(list).value();
  }
  // The older single-key setting is consulted only here, so a readable stored list wins over it.
  return default_bindings(core::get_setting(state, "obs_hotkey"));
}

}  // namespace montaro::obs
