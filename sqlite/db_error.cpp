/*
 * Maps SQLite's unique and primary key constraint codes to DbError and leaves every other code
 * empty.
 */
#include "sqlite/db_error.hpp"

#include <sqlite3.h>

namespace montaro::sqlite {

const base::ErrorDomain& db_domain() {
  // Names follow the order of DbError's values, which start at 1 with unique.
  static const base::ErrorDomain domain("database", {"unique", "primary_key", "column_type", "column_count"});
  return domain;
}

std::error_code db_error_code(int extended_result_code) {
  switch (extended_result_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
      return DbError::unique;
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return DbError::primary_key;
    default:
      return {};
  }
}

}  // namespace montaro::sqlite
