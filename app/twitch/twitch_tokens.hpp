#pragma once
// The four settings keys of the Twitch link. The two tokens are secret settings: the settings
// table stores them protected and reads a legacy clear value back, writing it protected.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "json/value.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::twitch {

inline constexpr std::string_view k_twitch_access = "twitch_access";
inline constexpr std::string_view k_twitch_refresh = "twitch_refresh";
inline constexpr std::string_view k_twitch_user_id = "twitch_user_id";
inline constexpr std::string_view k_twitch_login = "twitch_login";

// Stores a token reply's `access_token` and, when it carries one, its `refresh_token`, as two
// writes under one hold of the database lock. Fails with "Twitch sent no token." (nothing stored)
// when `access_token` is not a string, or with a database error's user text.
base::Status save_twitch_tokens(core::AppState& state, const json::Value& reply);

// Whether an account is linked: a refresh token is kept and the sign-in learned whose it is. Tokens
// whose account lookup failed link nothing.
bool twitch_account_linked(core::AppState& state);

}  // namespace montaro::twitch
