/*
 * Reads the profile or the stored settings out of the application state and passes the plain
 * values on to helpers that do the formatting and parsing, so the rules themselves stay free of
 * the state.
 */
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/settings.hpp"
#include "base/decimal.hpp"

namespace montaro::core {

std::string this_pc_name(AppState& state) { return this_pc_name(state.profile()); }

std::string my_display_name(AppState& state) {
  return my_display_name(get_setting(state, "user_name"), get_setting(state, "user_email"));
}

std::optional<std::int64_t> read_server_device_id(AppState& state) {
  auto stored = get_setting(state, "server_device_id");
  if (!stored) return std::nullopt;
  return base::parse_decimal(*stored);
}

}  // namespace montaro::core
