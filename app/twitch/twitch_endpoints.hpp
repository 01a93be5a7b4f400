#pragma once
// Where Twitch requests go and under which registration, read from the environment each time.

#include <string>
#include <string_view>

namespace montaro::twitch {

inline constexpr std::string_view k_twitch_default_id_url = "https://id.twitch.tv";
// Paths carry their "/helix" part ("/helix/users"), so the default is the bare origin.
inline constexpr std::string_view k_twitch_default_api_url = "https://api.twitch.tv";
// This build carries no registration with Twitch: Twitch stays off unless the environment
// names a client id.
inline constexpr std::string_view k_twitch_built_in_client_id = "";

// MONTARO_TWITCH_ID_URL when set (even empty) and usable, else the default.
std::string twitch_id_url();
// MONTARO_TWITCH_API_URL when set (even empty) and usable, else the default.
std::string twitch_api_url();
// MONTARO_TWITCH_CLIENT_ID when set and not empty, else the built-in id; empty: Twitch is off.
std::string twitch_client_id();

// Whether an override base address may carry tokens: empty (requests then fail as unreachable),
// https, or plain http to this machine only (a stand-in), so tokens never cross a network in
// clear.
bool twitch_base_usable(std::string_view url);

}  // namespace montaro::twitch
