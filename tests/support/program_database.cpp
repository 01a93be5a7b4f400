/*
 * Each call opens its own connection, runs one statement to its end and closes it again, so calls
 * share nothing but the file. The open flags alone tell reading from writing: a statement that
 * tries to write through `database_rows` fails.
 */
#include "tests/support/program_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace montaro::test {

namespace {

nlohmann::json run(const std::filesystem::path& database, const std::string& sql, int flags) {
  nlohmann::json rows = nlohmann::json::array();
  sqlite3* db = nullptr;
  // Neither caller passes SQLITE_OPEN_CREATE, so a wrong path fails here instead of leaving a new,
  // empty database.
  if (sqlite3_open_v2(database.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "can't open " << database << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  }
  int stepped = SQLITE_DONE;
  while (statement && (stepped = sqlite3_step(statement)) == SQLITE_ROW) {
    nlohmann::json row = nlohmann::json::array();
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
          row.push_back(sqlite3_column_int64(statement, c));
          break;
        case SQLITE_NULL:
          row.push_back(nullptr);
          break;
        // Reals and blobs land here too, so 1.5 comes back as "1.5". The text is fetched before
        // its length because the conversion can change the byte count.
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          row.push_back(
              std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  if (statement && stepped != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  // Finalized before the close, which SQLite refuses while a statement is open; a null statement
  // is a no-op.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace

std::filesystem::path dev_profile_database(const std::filesystem::path& home) {
  return home / "data" / "app.montaro.desktop" / "profiles" / "dev" / "montaro.db";
}

nlohmann::json database_rows(const std::filesystem::path& database, const std::string& sql) {
  return run(database, sql, SQLITE_OPEN_READONLY);
}

void database_run(const std::filesystem::path& database, const std::string& sql) {
  (void)run(database, sql, SQLITE_OPEN_READWRITE);
}

}  // namespace montaro::test
