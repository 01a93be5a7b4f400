#include "app/core/pulls.hpp"

#include "app/json/records.hpp"

namespace montaro::core {

base::Result<PullRow> pull_from_row(const sqlite::Statement& row) {
  PullRow pull;
  base::Status read_so_far;
  // Each strict read either fills its field or keeps the first failure.
  auto take = [&read_so_far](auto read, auto& field) {
    if (!read_so_far) return;
    auto value = read;
    if (!value) {
      read_so_far = base::fail(std::move(value).error());
      return;
    }
    field = std::move(*value);
  };
  take(row.column_int(0), pull.id);
  take(row.column_text(1), pull.ticket);
  take(row.column_text(2), pull.dest);
  std::optional<std::string> paths;
  take(row.column_optional_text(3), paths);
  take(row.column_text(4), pull.status);
  take(row.column_int(5), pull.created_at);
  take(row.column_int(6), pull.updated_at);
  take(row.column_optional_int(7), pull.files);
  take(row.column_optional_int(8), pull.bytes);
  take(row.column_optional_int(9), pull.already_local);
  take(row.column_optional_int(10), pull.payload_bytes);
  if (read_so_far && !row.is_null(11)) take(row.column_double(11), pull.secs.emplace());
  take(row.column_optional_text(12), pull.route);
  std::optional<std::int64_t> verified;
  take(row.column_optional_int(13), verified);
  take(row.column_optional_text(14), pull.error);
  take(row.column_int(15), pull.attempts);
  take(row.column_int(16), pull.next_try_at);
  take(row.column_optional_text(17), pull.note);
  take(row.column_optional_text(18), pull.label);
  take(row.column_optional_int(19), pull.workspace_id);
  take(row.column_optional_text(20), pull.doc_id);
  if (!read_so_far) return base::fail(std::move(read_so_far).error());
  if (paths) pull.paths = json_string_list(*paths);
  if (verified) pull.verified_ok = *verified != 0;
  return pull;
}

std::optional<std::vector<std::string>> json_string_list(std::string_view text) {
  auto list = json::read_text<std::vector<std::string>>(text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

base::Result<std::vector<PullRow>> query_pulls(sqlite::Statement& statement) {
  std::vector<PullRow> rows;
  for (;;) {
    auto more = statement.step();
    if (!more) return base::fail(std::move(more).error());
    if (!*more) return rows;
    auto pull = pull_from_row(statement);
    if (!pull) return base::fail(std::move(pull).error());
    rows.push_back(std::move(*pull));
  }
}

base::Result<std::vector<PullRow>> recent_pulls(sqlite::Db& db) {
  return query_pulls(db, "SELECT " + std::string(k_pull_columns) +
                             " FROM pulls ORDER BY id DESC LIMIT 200");
}

}  // namespace montaro::core
