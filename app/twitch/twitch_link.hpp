#pragma once
// Ending the Twitch link, abandoning a pending sign-in, and opening a Twitch page in the browser.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::twitch {

// Revokes the access token (whatever Twitch answers), deletes the four keys, resets the state and
// tells the windows, all under the token lock. Fails only with a database error's user text.
boost::asio::awaitable<base::Status> twitch_disconnect(core::App& app);

// Clears the pending sign-in; its task ends at its next wake-up.
void twitch_cancel(core::AppState& state);

// Whether `url` is a Twitch page this PC may open: one of the four https prefixes, byte for byte,
// and no control character, space or double quote anywhere.
bool is_twitch_page(std::string_view url);
// Opens an accepted address in the default browser; "That isn't a Twitch page." otherwise.
base::Status open_twitch_page(std::string_view url);

}  // namespace montaro::twitch
