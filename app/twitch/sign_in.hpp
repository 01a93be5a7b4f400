#pragma once
// Linking a Twitch account by a device code: `twitch_connect` asks for a code and starts the task
// that asks for tokens at Twitch's interval until the user has typed it, it expires, or the
// sign-in is cancelled or superseded.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "app/twitch/twitch_state.hpp"
#include "base/result.hpp"

namespace montaro::base {
class Timers;
}
namespace montaro::core {
class App;
}

namespace montaro::twitch {

// What a sign-in task works from.
struct SignIn {
  std::string client_id;
  std::string device_code;
  std::string user_code;
  std::uint64_t interval_s = 5;
  std::uint64_t lifetime_s = 1800;
};

// Asks for a device code; on success marks the sign-in pending, tells the windows, starts
// `twitch_device_sign_in` on the runtime (waiting on `timers`) and answers the code to show.
// Failures leave the state as it was.
boost::asio::awaitable<base::Expected<DeviceCode, std::string>> twitch_connect(
    core::App& app, base::Timers& timers);

// The task: waits an interval before each token request; ends by storing the link, or with the
// error it keeps in the state while it is still the pending sign-in.
boost::asio::awaitable<void> twitch_device_sign_in(core::App& app, base::Timers& timers,
                                                   SignIn sign_in);

}  // namespace montaro::twitch
