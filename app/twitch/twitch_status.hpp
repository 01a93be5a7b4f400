#pragma once
// What the page shows of the Twitch link and its clips, and the check it can ask for at once.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/twitch/twitch_state.hpp"
#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::twitch {

struct TwitchStatus {
  bool configured = false;
  bool connected = false;
  std::optional<std::string> login;
  std::optional<DeviceCode> device;
  std::optional<std::string> error;
  std::optional<std::int64_t> last_check;
  std::uint64_t clips = 0;
  std::uint64_t placed = 0;
  std::uint64_t approximate = 0;
  std::vector<std::pair<std::string, std::string>> waiting;  // (title, reason)
  bool operator==(const TwitchStatus&) const = default;
};

// The code of a pending sign-in as the page reads it, in the status and in `twitch_connect`'s
// answer.
constexpr auto json_record(const DeviceCode*) {
  return json::record<DeviceCode>("DeviceCode", json::field("userCode", &DeviceCode::user_code),
                                  json::field("verificationUri", &DeviceCode::verification_uri));
}
constexpr auto json_record(const TwitchStatus*) {
  using S = TwitchStatus;
  return json::record<S>("TwitchStatus", json::field("configured", &S::configured),
                         json::field("connected", &S::connected), json::field("login", &S::login),
                         json::field("device", &S::device), json::field("error", &S::error),
                         json::field("lastCheck", &S::last_check), json::field("clips", &S::clips),
                         json::field("placed", &S::placed),
                         json::field("approximate", &S::approximate),
                         json::field("waiting", &S::waiting));
}

base::Expected<TwitchStatus, std::string> twitch_status_reply(core::AppState& state);
// Runs a check at once, keeps its outcome in the state, tells the windows, and answers the fresh
// status or the check's error.
boost::asio::awaitable<base::Expected<TwitchStatus, std::string>> twitch_check_now(core::App& app);

}  // namespace montaro::twitch
