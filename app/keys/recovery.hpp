#pragma once
// The recovery key: 20 random bytes the user keeps, shown as 32 base32 characters in eight groups
// of four. The user secret is backed up on the service sealed under a key derived from it. On this
// PC the key lives only protected, in `e2e_recovery_next` until the service holds a backup made
// with it, then in `e2e_recovery` until the user has saved it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/database.hpp"
#include "app/key_material/secret.hpp"
#include "base/error.hpp"

namespace montaro::keys {

inline constexpr std::string_view k_recovery_setting = "e2e_recovery";
inline constexpr std::string_view k_pending_recovery_setting = "e2e_recovery_next";
inline constexpr std::string_view k_recovery_key_file_name = "Montaro recovery key.txt";

// "AAAA-AAAA-…": base32, upper case, 8 groups of 4 joined by "-".
std::string format_recovery_key(const key_material::RecoveryKey& key);
// Reads what the user typed or pasted: only ASCII letters and digits count, in any case, with
// "0", "1", "8" read as "O", "I", "B". None unless exactly 20 bytes come out.
std::optional<key_material::RecoveryKey> parse_recovery_key(std::string_view text);

// The key the backup is sealed under.
key_material::Secret recovery_wrapping_key(const key_material::RecoveryKey& key);
// The backup the service keeps: base64url of the user secret sealed under the wrapping key.
std::string recovery_backup(const key_material::RecoveryKey& key,
                            const key_material::Secret& user_secret);
// The user secret of a backup; none when it doesn't decode, doesn't open with the key or holds
// no 32-byte secret.
std::optional<key_material::Secret> open_recovery_backup(const key_material::RecoveryKey& key,
                                                         std::string_view backup);

// The recovery key text of a recovery setting; none when absent or unreadable.
base::Result<std::optional<std::string>> read_recovery_setting(core::Database& connection,
                                                               std::string_view key);
base::Status write_recovery_setting(core::Database& connection, std::string_view key,
                                    std::string_view text);

// The pending key, made and stored the first time (or when the stored one doesn't read back); the
// same key on every call until it is confirmed.
base::Result<key_material::RecoveryKey> pending_recovery_key(core::Database& connection);
// Moves the pending key to `e2e_recovery` when the service's backup opens with it; a missing,
// undecodable or foreign backup changes nothing and is no error.
base::Status confirm_recovery_key(core::Database& connection,
                                  const std::optional<std::string>& backup);

// The saved file's whole text: CRLF line ends, the key text on the third line.
std::string recovery_key_file_text(std::string_view key_text);
// Creates or replaces the file; "Couldn't save it there: {}" with the system's reason.
base::Status write_recovery_key_file(const std::filesystem::path& file, std::string_view key_text);

}  // namespace montaro::keys
