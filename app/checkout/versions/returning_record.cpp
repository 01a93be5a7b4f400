/*
 * Keeps returning records as rows in the settings table, one per workspace and project.
 * returning_row supplies the key and value text; each function here holds the database lock until
 * it returns.
 */
#include "app/checkout/versions/returning_record.hpp"

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "base/try.hpp"

namespace montaro::checkout {

base::Result<std::optional<ReturningRecord>> read_returning(core::AppState& state,
                                                            std::int64_t workspace,
                                                            std::string_view project) {
  auto connection = state.lock_database();
  // A failed read leaves here as an error, so the empty result below means that the row is absent.
  MONTARO_TRY(const auto value, core::read_setting(*connection, returning_key(workspace, project)));
  if (!value) return std::optional<ReturningRecord>();
  // A row without a bar also comes back as no record, not as an error.
  return parse_returning(*value);
}

base::Status set_returning(core::AppState& state, std::int64_t workspace, std::string_view project,
                           std::string_view file_name, std::string_view digest) {
  auto connection = state.lock_database();
  // returning_value takes the digest first, the reverse of this function's parameters; both are
  // string views, so the compiler would not notice a swap.
  return core::write_setting(*connection, returning_key(workspace, project),
                             returning_value(digest, file_name));
}

base::Status clear_returning(core::AppState& state, std::int64_t workspace,
                             std::string_view project) {
  auto connection = state.lock_database();
  return core::delete_setting(*connection, returning_key(workspace, project));
}

}  // namespace montaro::checkout
