#pragma once
// Every read of Twitch's API: a GET with the client id and the linked account's access token,
// renewed once under the token lock when Twitch refuses it, every other outcome one sentence.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string>

#include "base/result.hpp"
#include "json/value.hpp"

namespace montaro::core {
class App;
}

namespace montaro::twitch {

inline constexpr std::string_view k_connect_first = "Connect Twitch first.";
inline constexpr std::string_view k_connect_again = "Connect Twitch again.";
inline constexpr std::string_view k_slow_down =
    "Twitch asked Montaro to slow down; it will check again in a minute.";

// `path` starts with "/" and carries its query already encoded; it goes unchanged after the API
// base address. The result is the body of Twitch's 200 reply.
boost::asio::awaitable<base::Expected<json::Value, std::string>> twitch_api_get(core::App& app,
                                                                                std::string path);

}  // namespace montaro::twitch
