#pragma once
// Two-factor sign-in: TOTP codes (RFC 6238, HMAC-SHA1, 6 digits, 30-second steps) and backup codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store.hpp"

namespace montaro::service::detail {

inline constexpr std::int64_t k_totp_period = 30;
inline constexpr int k_totp_digits = 6;

// A new shared secret, base32 (32 characters for 20 random bytes).
std::string new_totp_secret();
// The provisioning URI an authenticator app reads from the QR code.
std::string totp_uri(const std::string& email, const std::string& secret);
// The code of the secret for the given time step.
std::string totp_code(const std::string& secret, std::int64_t step);

// The time step the code belongs to when it is the secret's code for now or one step either side
// (clock drift) and newer than `last_step`, so a code is accepted once only.
std::optional<std::int64_t> match_totp(const std::string& secret, std::string_view code,
                                       std::int64_t now, std::int64_t last_step);

// Ten fresh backup codes as shown to the user ("abcd-efgh").
std::vector<std::string> new_backup_codes();
// The stored form of a backup code as typed: case, spaces and "-" do not matter.
std::string backup_code_hash(std::string_view typed);

// Switches two-factor on with the secret (replacing any earlier one and every backup code) and
// answers the new backup codes.
std::vector<std::string> switch_totp_on(Store& store, UserId user, const std::string& secret,
                                        std::int64_t step);

// Checks a second-factor answer for an account with two-factor on: the authenticator's code, or a
// backup code, which is used up. Records the accepted time step.
bool check_second_factor(Store& store, const User& user, std::string_view code, std::int64_t now);

}  // namespace montaro::service::detail
