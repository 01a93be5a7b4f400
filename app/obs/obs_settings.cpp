#include "app/obs/obs_settings.hpp"

#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/stored_secret.hpp"
#include "base/try.hpp"

namespace montaro::obs {
namespace {

std::string stored_obs_password(core::AppState& state) {
  auto connection = state.lock_database();
  return read_stored_secret(*connection, "obs_password").value_or(std::string());
}

}  // namespace

std::optional<std::uint16_t> read_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

ObsSettings obs_settings(core::AppState& state) {
  ObsSettings settings;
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
      if (b.action == "flag") {
        b.key = *hotkey;
        break;
      }
    }
    auto checked = check_bindings(list);
    if (!checked) return base::fail(checked.error());
    buttons = std::move(checked).value();
  }
  {
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(core::write_setting(*connection, "obs_enabled", enabled ? "1" : "0"));
    MONTARO_TRY_VOID(core::write_setting(*connection, "obs_port", std::to_string(port)));
    if (password) MONTARO_TRY_VOID(core::write_setting(*connection, "obs_password", *password));
    if (buttons) {
      MONTARO_TRY_VOID(core::write_setting(*connection, "obs_keys", bindings_json(*buttons)));
    }
  }
  ObsTables& tables = obs_tables(state);
  tables.obs_settings_changed.wake();
  tables.hotkeys_changed.wake();
  tables.dock_settings_changed.wake();
  return {};
}

}  // namespace montaro::obs
