#pragma once
// Table rows declared once: a row record lists its columns in select-list order, and one reader
// fills it from a statement, with the strict column reads of Statement (a value of another
// storage class is an error, NULL only where the member is optional).
//
// Declaring a row, beside the type, in the type's namespace:
//
//   constexpr auto sqlite_row(const LinkRow*) {
//     return sqlite::row<LinkRow>("LinkRow", sqlite::column("id", &LinkRow::id),
//                                 sqlite::column("target", &LinkRow::target));
//   }
//
// `select_list<LinkRow>()` is then "id, target", and `read_rows<LinkRow>(statement)` reads every
// row of a statement that selects it. A column stored in another form than the member holds
// names the stored type and a conversion: `column<std::optional<std::string>>("paths",
// &PullRow::paths, &paths_from_text)`.
//
// Supported column types: std::int64_t, int and std::uint32_t (range checked), bool (an integer,
// any non-zero value is true), double (REAL only), std::string (TEXT only), base::Bytes (BLOB only), base::StrongId,
// and std::optional of any of them (NULL reads as none).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/strong_id.hpp"
#include "base/try.hpp"
#include "sqlite/db.hpp"
#include "sqlite/db_error.hpp"

namespace montaro::sqlite {

// --- declarations
// ---------------------------------------------------------------------------------

template <class T, class M, class S = M>
struct Column {
  using Owner = T;
  using Type = M;
  using Stored = S;
  std::string_view name;
  M T::*member;
  M (*convert)(S) = nullptr;  // only when S is not M
};

template <class T, class M>
constexpr Column<T, M> column(std::string_view name, M T::*member) {
  return {name, member};
}

template <class S, class T, class M>
constexpr Column<T, M, S> column(std::string_view name, M T::*member, M (*convert)(S)) {
  return {name, member, convert};
}

template <class T, class... Cs>
struct RowDecl {
  std::string_view name;
  std::tuple<Cs...> columns;
  static constexpr std::size_t size = sizeof...(Cs);
};

template <class T, class... Cs>
constexpr RowDecl<T, Cs...> row(std::string_view name, Cs... columns) {
  static_assert((std::is_same_v<typename Cs::Owner, T> && ...), "columns of another row");
  return {name, {columns...}};
}

template <class T>
concept DeclaredRow = requires {
  sqlite_row(static_cast<const T*>(nullptr));
};

template <DeclaredRow T>
constexpr auto row_decl() {
  return sqlite_row(static_cast<const T*>(nullptr));
}

// --- column reads
// ---------------------------------------------------------------------------------

template <class T, class = void>
struct ColumnCodec;

template <>
struct ColumnCodec<std::int64_t> {
  static base::Result<std::int64_t> read(const Statement& s, int i) { return s.column_int(i); }
};

template <>
struct ColumnCodec<int> {
  static base::Result<int> read(const Statement& s, int i) {
    MONTARO_TRY(auto value, s.column_int(i));
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      return base::fail(base::Error(
          "column " + std::to_string(i) + " holds " + std::to_string(value) + ", out of range",
          DbError::column_type));
    }
    return static_cast<int>(value);
  }
};

template <>
struct ColumnCodec<std::uint32_t> {
  static base::Result<std::uint32_t> read(const Statement& s, int i) {
    MONTARO_TRY(auto value, s.column_int(i));
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
      return base::fail(base::Error(
          "column " + std::to_string(i) + " holds " + std::to_string(value) + ", out of range",
          DbError::column_type));
    }
    return static_cast<std::uint32_t>(value);
  }
};

template <>
struct ColumnCodec<bool> {
  static base::Result<bool> read(const Statement& s, int i) {
    MONTARO_TRY(auto value, s.column_int(i));
    return value != 0;
  }
};

template <>
struct ColumnCodec<double> {
  static base::Result<double> read(const Statement& s, int i) { return s.column_double(i); }
};

template <>
struct ColumnCodec<std::string> {
  static base::Result<std::string> read(const Statement& s, int i) { return s.column_text(i); }
};

template <>
struct ColumnCodec<base::Bytes> {
  static base::Result<base::Bytes> read(const Statement& s, int i) { return s.column_blob(i); }
};

template <class Tag, class Rep>
struct ColumnCodec<base::StrongId<Tag, Rep>> {
  static base::Result<base::StrongId<Tag, Rep>> read(const Statement& s, int i) {
    MONTARO_TRY(auto value, ColumnCodec<Rep>::read(s, i));
    return base::StrongId<Tag, Rep>(value);
  }
};

template <class T>
struct ColumnCodec<std::optional<T>> {
  static base::Result<std::optional<T>> read(const Statement& s, int i) {
    if (i >= 0 && i < s.column_count() && s.is_null(i)) return std::optional<T>();
    MONTARO_TRY(auto value, ColumnCodec<T>::read(s, i));
    return std::optional<T>(std::move(value));
  }
};

// --- the reader
// -----------------------------------------------------------------------------------

namespace detail {

template <class T, class C>
base::Status read_column(const Statement& s, int index, const C& column, T& out) {
  MONTARO_TRY(auto value, ColumnCodec<typename C::Stored>::read(s, index));
  if constexpr (std::is_same_v<typename C::Stored, typename C::Type>) {
    out.*column.member = std::move(value);
  } else {
    out.*column.member = column.convert(std::move(value));
  }
  return {};
}

std::string select_list(std::initializer_list<std::string_view> names);
base::Error column_count_error(std::string_view row, std::size_t declared, int selected);

}  // namespace detail

// The declared columns joined by ", ", for "SELECT " + select_list<T>() + " FROM ...".
template <DeclaredRow T>
const std::string& select_list() {
  static const std::string list =
      std::apply([](const auto&... columns) { return detail::select_list({columns.name...}); },
                 row_decl<T>().columns);
  return list;
}

// The row the statement has just stepped onto, read by position in declaration order. A
// statement with another number of columns than the record declares is an error.
template <DeclaredRow T>
base::Result<T> read_row(const Statement& statement) {
  constexpr auto decl = row_decl<T>();
  if (statement.column_count() != static_cast<int>(decl.size)) {
    return base::fail(detail::column_count_error(decl.name, decl.size, statement.column_count()));
  }
  T out{};
  base::Status status;
  int index = 0;
  std::apply(
      [&](const auto&... columns) {
        (void)((status = detail::read_column(statement, index++, columns, out)) && ...);
      },
      decl.columns);
  MONTARO_TRY_VOID(std::move(status));
  return out;
}

// Every row of the statement, stepped to its end; the first row that fails ends the read.
template <DeclaredRow T>
base::Result<std::vector<T>> read_rows(Statement& statement) {
  std::vector<T> rows;
  for (;;) {
    MONTARO_TRY(auto more, statement.step());
    if (!more) return rows;
    MONTARO_TRY(auto row, read_row<T>(statement));
    rows.push_back(std::move(row));
  }
}

// The same for the SQL with the values bound to ?1, ?2, ... in order.
template <DeclaredRow T, class... Values>
base::Result<std::vector<T>> query_rows(Db& db, std::string_view sql, const Values&... values) {
  MONTARO_TRY(auto statement, db.query(sql, values...));
  return read_rows<T>(statement);
}

// The first row of the SQL, none when it returns no row.
template <DeclaredRow T, class... Values>
base::Result<std::optional<T>> query_row(Db& db, std::string_view sql, const Values&... values) {
  MONTARO_TRY(auto statement, db.query(sql, values...));
  MONTARO_TRY(auto more, statement.step());
  if (!more) return std::optional<T>();
  MONTARO_TRY(auto row, read_row<T>(statement));
  return std::optional<T>(std::move(row));
}

// The non-empty texts of the statement's first column, row by row, for lists where a bad row
// must not hide the others: NULL, empty and other storage classes are passed over, and a failed
// step ends the list there.
std::vector<std::string> texts_passing_over_bad_rows(Statement& statement);

}  // namespace montaro::sqlite
