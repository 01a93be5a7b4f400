/*
 * Holds the row code that needs no template: joining column names, wording the width error, and a
 * forgiving read of one text column.
 */
#include "sqlite/row.hpp"

namespace montaro::sqlite::detail {

std::string select_list(std::initializer_list<std::string_view> names) {
  std::string list;
  for (std::string_view name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

base::Error column_count_error(std::string_view row, std::size_t declared, int selected) {
  return base::Error(std::string(row) + " reads " + std::to_string(declared) +
                         " columns, the statement selects " + std::to_string(selected),
                     DbError::column_count);
}

}  // namespace montaro::sqlite::detail

namespace montaro::sqlite {

std::vector<std::string> texts_passing_over_bad_rows(Statement& statement) {
  std::vector<std::string> texts;
  for (;;) {
    auto row = statement.step();
    // An error from step() ends the list just as the last row does; the caller gets what was
    // gathered.
    if (!row || !*row) return texts;
    auto text = statement.column_optional_text(0);
    // A read error, NULL and an empty text each need their own test.
    if (!text || !*text || (*text)->empty()) continue;
    texts.push_back(std::move(**text));
  }
}

}  // namespace montaro::sqlite
