#pragma once
// Reading what OBS reports, where a field of the wrong type counts as absent and a path from OBS
// counts only when it is absolute and normalised; and the handling of OBS's events.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/obs/obs_link.hpp"
#include "json/value.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::obs {

inline constexpr std::string_view k_output_started = "OBS_WEBSOCKET_OUTPUT_STARTED";
inline constexpr std::string_view k_output_stopped = "OBS_WEBSOCKET_OUTPUT_STOPPED";

std::optional<std::string> text_field(const json::Value& data, std::string_view key);
// A text field that names a file: only an absolute, normalised path.
std::optional<std::string> path_field(const json::Value& data, std::string_view key);
std::optional<bool> bool_field(const json::Value& data, std::string_view key);
// A non-negative integer (milliseconds).
std::optional<std::uint64_t> duration_field(const json::Value& data, std::string_view key);

// Now in Unix ms of the application's clock.
std::int64_t obs_now_ms(core::AppState& state);

// Handles one event by its type; emits nothing itself.
boost::asio::awaitable<void> handle_obs_event(core::App& app, ObsClient& connection,
                                              const ObsEvent& event);

// The record state found at connect, put beside what the state follows.
struct RecordStatusAtConnect {
  std::optional<bool> active;
  std::uint64_t duration = 0;
};
RecordStatusAtConnect read_record_status(const base::Result<json::Value>& answer);
struct ObsState;
void reconcile_record_state(ObsState& state, const RecordStatusAtConnect& found, std::int64_t now);

}  // namespace montaro::obs
