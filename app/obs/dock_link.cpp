#include "app/obs/dock_link.hpp"

#include <mutex>
#include <utility>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/obs/dock_status.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_state.hpp"
#include "base/try.hpp"
#include "platform/platform.hpp"

namespace montaro::obs {
namespace {

constexpr std::size_t k_dock_token_length = 32;
constexpr std::size_t k_dock_token_bytes = 16;
constexpr std::uint16_t k_lowest_dock_port = 1024;

}  // namespace

std::uint16_t read_dock_port(core::AppState& state) {
  auto text = core::get_setting(state, "dock_port");
  auto port = text ? read_port_text(*text) : std::nullopt;
  if (!port || *port < k_lowest_dock_port) return k_default_dock_port;
  return *port;
}

std::string read_dock_token(core::AppState& state) {
  auto token = dock_token(state);
  return token ? std::move(*token) : std::string();
}

base::Result<std::string> dock_token(core::AppState& state) {
  // Readers that find no usable token at the same moment must all end up with the same one.
  std::lock_guard token_lock(obs_tables(state).dock_token_mutex);
  auto connection = state.lock_database();
  auto stored = core::read_setting(*connection, "dock_token");
  if (stored && *stored && (*stored)->size() == k_dock_token_length) return **stored;
  std::string fresh = platform::random_hex(k_dock_token_bytes);
  MONTARO_TRY_VOID(core::write_setting(*connection, "dock_token", fresh));
  return fresh;
}

base::Result<DockInfo> set_dock_link(core::AppState& state, std::uint16_t port, bool new_link) {
  if (port < k_lowest_dock_port) return base::fail("Choose a port from 1024 to 65535.");
  {
    // Under the token's lock, so that no first reader makes a token from before the new link.
    std::lock_guard token_lock(obs_tables(state).dock_token_mutex);
    auto connection = state.lock_database();
    MONTARO_TRY_VOID(core::write_setting(*connection, "dock_port", std::to_string(port)));
    // A failed delete keeps the old link, which the answer then shows.
    if (new_link) (void)core::delete_setting(*connection, "dock_token");
  }
  obs_tables(state).dock_settings_changed.wake();
  return dock_info(state);
}

DockInfo dock_info(core::AppState& state) {
  DockInfo info;
  info.port = read_dock_port(state);
  DockStatus status = copy_dock_status(state);
  info.running = status.running;
  info.error = std::move(status.error);
  auto token = dock_token(state);
  if (!token) {
    // No link at all beats a link the dock would refuse.
    info.error = base::error_text(token.error());
    return info;
  }
  info.url = "http://127.0.0.1:" + std::to_string(info.port) + "/t/" + *token + "/";
  return info;
}

}  // namespace montaro::obs
