#pragma once
// The outcomes of a statement that callers decide on: from SQLite's extended result code, and the
// strict column reads' own refusals; every other failure keeps only SQLite's message.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::sqlite {

enum class DbError {
  unique = 1,    // a UNIQUE constraint or unique index refused the row (SQLITE_CONSTRAINT_UNIQUE)
  primary_key,   // the row's primary key is taken (SQLITE_CONSTRAINT_PRIMARYKEY)
  column_type,   // a column holds another storage class (or range) than the reader asked for
  column_count,  // a statement selects another number of columns than its row record declares
};

const base::ErrorDomain& db_domain();
inline std::error_code make_error_code(DbError e) { return {static_cast<int>(e), db_domain()}; }

// The code for an extended result code of SQLite; none for the ones no caller decides on.
std::error_code db_error_code(int extended_result_code);

}  // namespace montaro::sqlite

template <>
struct std::is_error_code_enum<montaro::sqlite::DbError> : std::true_type {};
