/*
 * Opens the database and key file in a folder and builds the application state over them, with the
 * recording event sink attached. Both constructors go through open(), which needs `dir` and
 * `events` to exist already; as members they are initialised before the constructor body runs.
 */
#include "tests/support/test_state.hpp"

#include <stdexcept>

#include "app/core/database.hpp"
#include "app/core/settings.hpp"

namespace montaro::test {

TestState::TestState(std::optional<std::string> profile, std::string endpoint_id) {
  open(dir.path(), std::move(profile), std::move(endpoint_id));
}

TestState::TestState(const std::filesystem::path& folder, std::optional<std::string> profile,
                     std::string endpoint_id) {
  open(folder, std::move(profile), std::move(endpoint_id));
}

void TestState::open(const std::filesystem::path& folder, std::optional<std::string> profile,
                     std::string endpoint_id) {
  auto db = core::open_database(folder / "montaro.db");
  if (!db) throw std::runtime_error(db.error().full_text());
  // The key file lies beside the database, so a second state over the same folder works with the
  // same pair of files.
  auto protector =
      std::make_shared<core::SecretProtector>(std::make_unique<core::FileKeyStore>(folder / "key"));
  state = std::make_shared<core::AppState>(folder, std::move(endpoint_id), std::move(profile),
                                           core::Database{std::move(db).value(), protector},
                                           events);
}

void TestState::set(std::string_view key, std::string_view value) {
  auto lock = state->lock_database();
  if (auto st = core::write_setting(*lock, key, value); !st) {
    throw std::runtime_error(st.error().full_text());
  }
}

std::string TestState::text(const std::string& sql) {
  auto connection = state->lock_database();
  auto query = connection->db.query(sql);
  if (!query) return "error";
  auto row = query->step();
  // A step that fails and a step that finds no row both end here as "none".
  if (!row || !*row) return "none";
  auto value = query->column_text(0);
  return value ? *value : "not text";
}

}  // namespace montaro::test
