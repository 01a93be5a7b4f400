#pragma once
// The `settings` table: one text value per key. Values of secret keys are stored protected.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/database.hpp"
#include "base/error.hpp"

namespace montaro::core {

class AppState;

// What starts a protected settings value; a value without it was stored in clear.
inline constexpr std::string_view k_protected_marker = "protected:";

// The protected form of a secret text: the marker, then base64 of the protected bytes.
base::Result<std::string> protect_text(const Database& connection, std::string_view clear);
// A text without the marker as it is (stored in clear by an older build); a protected one opened,
// or none when it can't be.
std::optional<std::string> unprotect_text(const Database& connection, std::string_view stored);

// session_token, e2e_recovery, e2e_recovery_next, obs_password, dock_token, twitch_access,
// twitch_refresh.
bool is_secret_setting(std::string_view key);

// The value, none when the key is absent or its protected value can't be unprotected, or the
// database's error. A clear value of a secret key (from an older build) is returned as it is and
// written back protected.
base::Result<std::optional<std::string>> read_setting(Database& connection, std::string_view key);
// Creates the row or replaces its value; a secret key's value is protected first.
base::Status write_setting(Database& connection, std::string_view key, std::string_view value);
// Deleting a key that doesn't exist succeeds.
base::Status delete_setting(Database& connection, std::string_view key);
// Every key SQL's LIKE matches with the pattern (a fixed one of the caller's, never outside text).
base::Status delete_settings_like(Database& connection, std::string_view pattern);

// Every (key, value) whose key starts with `prefix` (bound, never part of the SQL), in the order
// the database gives them; the first failing step fails the whole query.
base::Result<std::vector<std::pair<std::string, std::string>>> settings_with_prefix(
    Database& connection, std::string_view prefix);

// For commands and tasks: read_setting under the state's database lock, errors as absent.
std::optional<std::string> get_setting(AppState& state, std::string_view key);

}  // namespace montaro::core
