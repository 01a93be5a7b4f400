/*
 * Stores settings as text rows and puts the values of secret keys through the connection's
 * `SecretProtector` on the way. A write seals the value, encodes it as base64 and sets the marker
 * before it; a read finds the marker and goes the same way back. A secret that can't be opened
 * reads as absent, while a failing database call is returned as an error. `get_setting` takes the
 * state's database lock itself; the other functions work on the connection they are given.
 */
#include "app/core/settings.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "app/core/app_state.hpp"
#include "base/try.hpp"

namespace montaro::core {
namespace {

// Names match exactly, including case. After a key is added here, its clear rows are protected
// when they are next read. After one is removed, `read_setting` would return its protected rows as
// raw marked text.
constexpr std::array<std::string_view, 7> k_secret_keys = {
    "session_token", "e2e_recovery",  "e2e_recovery_next", "obs_password",
    "dock_token",    "twitch_access", "twitch_refresh",
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string to_base64(std::span<const std::uint8_t> bytes) {
  // The length macro counts a terminating NUL: 3 bytes need 4 characters plus the NUL, so 5 are
  // reserved and the last is cut off below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::optional<base::Bytes> from_base64(std::string_view text) {
  // Four characters give at most three bytes, and the extra 3 cover an incomplete last group.
  // "AAAA" gets room for 6 bytes and uses 3.
  base::Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  // No characters are passed to be ignored and no end pointer is given, so a space or trailing
  // rubbish makes the whole text fail instead of decoding in part.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace

base::Result<std::string> protect_text(const Database& connection, std::string_view clear) {
  // Without a protector the write fails; a secret is never stored in clear as a way out.
  if (!connection.secrets) return base::fail("secret values can't be protected here");
  MONTARO_TRY(auto protected_bytes, connection.secrets->protect(as_bytes(clear)));
  return std::string(k_protected_marker) + to_base64(protected_bytes);
}

std::optional<std::string> unprotect_text(const Database& connection, std::string_view stored) {
  if (!stored.starts_with(k_protected_marker)) return std::string(stored);  // stored in clear
  if (!connection.secrets) return std::nullopt;
  auto protected_bytes = from_base64(stored.substr(k_protected_marker.size()));
  // A value that isn't even base64 goes through unprotect too, which reports it damaged.
  auto clear = connection.secrets->unprotect(protected_bytes ? *protected_bytes : base::Bytes{});
  if (!clear) return std::nullopt;
  std::string text(clear->begin(), clear->end());
  // Wipes the decrypted buffer before it is freed; the returned string holds the copy the caller
  // needs.
  sodium_memzero(clear->data(), clear->size());
  return text;
}

bool is_secret_setting(std::string_view key) {
  return std::find(k_secret_keys.begin(), k_secret_keys.end(), key) != k_secret_keys.end();
}

base::Result<std::optional<std::string>> read_setting(Database& connection, std::string_view key) {
  MONTARO_TRY(auto statement, connection.db.prepare("SELECT value FROM settings WHERE key = ?1"));
  MONTARO_TRY_VOID(statement.bind(1, key));
  MONTARO_TRY(auto row, statement.step());
  if (!row) return std::optional<std::string>();
  MONTARO_TRY(auto value, statement.column_text(0));
  // Ordinary keys return before the marker is looked at, so a plain value that happens to begin
  // with "protected:" comes back unchanged.
  if (!is_secret_setting(key)) return std::optional<std::string>(std::move(value));
  if (!value.starts_with(k_protected_marker)) {
    // Kept in clear by an older build: stored protected from now on. A failed write leaves it
    // for the next read.
    (void)write_setting(connection, key, value);
    return std::optional<std::string>(std::move(value));
  }
  return unprotect_text(connection, value);
}

base::Status write_setting(Database& connection, std::string_view key, std::string_view value) {
  std::string stored;
  if (is_secret_setting(key)) {
    // Protection comes before the SQL, so when it fails the old row stays as it was.
    MONTARO_TRY(auto protected_text, protect_text(connection, value));
    stored = std::move(protected_text);
  } else {
    stored = std::string(value);
  }
  MONTARO_TRY(auto statement,
              connection.db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  if (auto ok = statement.bind(1, key); !ok) return ok;
  if (auto ok = statement.bind(2, stored); !ok) return ok;
  return statement.run();
}

base::Status delete_settings_like(Database& connection, std::string_view pattern) {
  // In LIKE "_" matches any one character and "%" any run of them, so the underscores in a key
  // such as "dock_token" are wildcards here too.
  return connection.db.run("DELETE FROM settings WHERE key LIKE ?1", pattern);
}

base::Status delete_setting(Database& connection, std::string_view key) {
  MONTARO_TRY(auto statement, connection.db.prepare("DELETE FROM settings WHERE key = ?1"));
  if (auto ok = statement.bind(1, key); !ok) return ok;
  return statement.run();
}

base::Result<std::vector<std::pair<std::string, std::string>>> settings_with_prefix(
    Database& connection, std::string_view prefix) {
  // Comparing with `substr` keeps "%" and "_" in the prefix ordinary characters, and case counts.
  // "rlib:4:" finds "rlib:4:a" but not "rlib:42:a"; an empty prefix finds every row. Values come
  // back as stored, so those of secret keys keep their marker and stay sealed.
  MONTARO_TRY(auto statement,
              connection.db.prepare(
                  "SELECT key, value FROM settings WHERE substr(key, 1, length(?1)) = ?1"));
  MONTARO_TRY_VOID(statement.bind(1, prefix));
  std::vector<std::pair<std::string, std::string>> rows;
  while (true) {
    MONTARO_TRY(const bool row, statement.step());
    if (!row) break;
    MONTARO_TRY(auto key, statement.column_text(0));
    MONTARO_TRY(auto value, statement.column_text(1));
    rows.emplace_back(std::move(key), std::move(value));
  }
  return rows;
}

std::optional<std::string> get_setting(AppState& state, std::string_view key) {
  // Held until the function returns, because `read_setting` may also write when it finds a secret
  // in clear.
  auto connection = state.lock_database();
  auto value = read_setting(*connection, key);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

}  // namespace montaro::core
