/*
 * Reads and saves the OBS link's settings in the application's settings table. Reading falls back
 * to defaults value by value, so one bad entry does not spoil the others. Saving checks the
 * buttons first, then writes under one database lock, then wakes the services that use the
 * settings.
 */
#include "app/obs/obs_settings.hpp"

#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_state.hpp"
#include "base/port.hpp"
#include "base/try.hpp"

namespace montaro::obs {
namespace {

std::string stored_obs_password(core::AppState& state) {
  auto connection = state.lock_database();
  auto stored = core::read_setting(*connection, "obs_password");
  return stored && *stored ? **stored : std::string();
}

}  // namespace

std::optional<std::uint16_t> read_port_text(std::string_view text) {
  // The stored text may carry a "+" and leading zeros, which the shared port reader refuses.
  if (text.starts_with('+')) text.remove_prefix(1);
  const std::size_t first = text.find_first_not_of('0');
  // All zeros is port 0, while an empty text, or a lone "+", falls through to be refused. "04456"
  // loses one zero and is read as 4456.
  if (!text.empty() && first == std::string_view::npos) return 0;
  if (first != std::string_view::npos) text.remove_prefix(first);
  return base::parse_port(text);
}

ObsSettings obs_settings(core::AppState& state) {
  ObsSettings settings;
  // Exactly "1" means on; "true" or " 1" reads as off.
  settings.enabled = core::get_setting(state, "obs_enabled") == std::optional<std::string>("1");
  if (auto port = core::get_setting(state, "obs_port")) {
    settings.port = read_port_text(*port).value_or(k_default_obs_port);
  }
  settings.password = stored_obs_password(state);
  return settings;
}

base::Status save_obs_settings(core::AppState& state, bool enabled, std::uint16_t port,
                               const std::optional<std::string>& password,
                               const std::optional<std::string>& hotkey) {
  std::optional<std::vector<Binding>> buttons;
  if (hotkey && !hotkey->empty()) {
    std::vector<Binding> list = load_bindings(state);
    for (Binding& b : list) {
      // Only the first flag button takes the key; the rest keep theirs.
      if (b.action == "flag") {
        b.key = *hotkey;
        break;
      }
    }
    auto checked = check_bindings(list);
    // Returning here, before the first write, leaves every setting untouched when a key is
    // refused.
    if (!checked) return base::fail(checked.error());
    buttons = std::move(checked).value();
  }
  {
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(core::write_setting(*connection, "obs_enabled", enabled ? "1" : "0"));
    MONTARO_TRY_VOID(core::write_setting(*connection, "obs_port", std::to_string(port)));
    // Absent keeps the stored password; an empty text replaces it.
    if (password) MONTARO_TRY_VOID(core::write_setting(*connection, "obs_password", *password));
    if (buttons) {
      MONTARO_TRY_VOID(core::write_setting(*connection, "obs_keys", bindings_json(*buttons)));
    }
  }
  // Reached only when every write succeeded, and after the lock is given back, so a woken service
  // can read the new values at once.
  ObsTables& tables = obs_tables(state);
  tables.obs_settings_changed.wake();
  tables.hotkeys_changed.wake();
  tables.dock_settings_changed.wake();
  return {};
}

}  // namespace montaro::obs
