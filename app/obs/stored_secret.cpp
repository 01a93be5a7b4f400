/*
 * Looks up one setting and returns it in clear, telling protected values from clear ones by the
 * marker they start with.
 */
#include "app/obs/stored_secret.hpp"

#include <utility>

#include "app/core/settings.hpp"

namespace montaro::obs {

std::optional<std::string> read_stored_secret(core::Database& connection, std::string_view key) {
  auto statement = connection.db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!statement || !statement->bind(1, key)) return std::nullopt;
  auto row = statement->step();
  // A failed step and a missing row both end as none, so the caller can't tell them apart.
  if (!row || !*row) return std::nullopt;
  auto stored = statement->column_text(0);
  if (!stored) return std::nullopt;
  if (!stored->starts_with(core::k_protected_marker)) {
    (void)core::write_setting(connection, key, *stored);
    return std::move(stored).value();
  }
  return core::unprotect_text(connection, *stored);
}

}  // namespace montaro::obs
