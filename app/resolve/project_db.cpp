/*
 * Opens a project's SQLite database read-only and turns its rows into a summary or a map of
 * working folders. The overloads that take a path open a connection and hand it to the overload
 * that takes one, which does the querying. The summary checks the layout first, because its
 * queries name columns that must exist and read a single project row. MONTARO_TRY passes the first
 * failure straight to the caller, so no partial result comes back.
 */
#include "app/resolve/project_db.hpp"

#include <utility>

#include "app/resolve/media_record.hpp"
#include "app/resolve/record_fields.hpp"
#include "app/resolve/setup_blob.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "sqlite/db_error.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

struct RequiredColumn {
  ProjectTable table;
  std::string_view column;
};

// In the order they are checked; the first one missing is the one named.
constexpr RequiredColumn k_required[] = {
    {ProjectTable::sm_project, "ProjectName"}, {ProjectTable::sm_project, "ProjectVersion"},
    {ProjectTable::sm_project, "SysId"},       {ProjectTable::bt_video_info, "Clip"},
    {ProjectTable::bt_audio_info, "Clip"},     {ProjectTable::sm2_ti_item, "MediaFilePath"},
};

// Keeps NULL apart from empty text, so the caller picks what stands for NULL. The test comes first
// because column_utf8 accepts only a value stored as text.
base::Result<std::optional<std::string>> column_optional_utf8(const sqlite::Statement& statement,
                                                              int column) {
  if (statement.is_null(column)) return std::optional<std::string>();
  MONTARO_TRY(auto text, column_utf8(statement, column));
  return std::optional<std::string>(std::move(text));
}

// Adds to the caller's set, so a file used by several clips, or by both tables, is held once. One
// unreadable record fails the whole read.
base::Status add_media_pool_paths(sqlite::Db& db, ProjectTable table, std::set<std::string>& out) {
  const std::string sql =
      "SELECT Clip FROM \"" + std::string(table_name(table)) + "\" WHERE Clip IS NOT NULL";
  MONTARO_TRY(auto statement, db.prepare(sql));
  while (true) {
    MONTARO_TRY(const bool row, statement.step());
    if (!row) return {};
    MONTARO_TRY(const base::Bytes blob, statement.column_blob(0));
    MONTARO_TRY(const MediaRecordPayload record,
                parse_media_record_header(
                    std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size())));
    MONTARO_TRY(const MediaRecordPath path, media_record_path(record.payload));
    // An empty folder still counts as present: "" with "bare.mov" gives "\bare.mov".
    if (path.folder && path.file_name) out.insert(media_path(*path.folder, *path.file_name));
  }
}

}  // namespace

// Without a default case, compilers that check enum switches can point out a new table that has no
// name here.
std::string_view table_name(ProjectTable table) {
  switch (table) {
    case ProjectTable::sm_project:
      return "SM_Project";
    case ProjectTable::bt_video_info:
      return "BtVideoInfo";
    case ProjectTable::bt_audio_info:
      return "BtAudioInfo";
    case ProjectTable::sm2_ti_item:
      return "Sm2TiItem";
    case ProjectTable::sm_config:
      return "SM_Config";
    case ProjectTable::bt_lockable_blob:
      return "BtLockableBlob";
  }
  return {};
}

// SQLite doesn't check that text is UTF-8, so the bytes are checked here. The error counts columns
// from 0 in the query's result, not in the table.
base::Result<std::string> column_utf8(const sqlite::Statement& statement, int column) {
  MONTARO_TRY(auto text, statement.column_text(column));
  if (!base::valid_utf8(text)) {
    return base::fail(
        base::Error("column " + std::to_string(column) + " holds text that is not UTF-8",
                    sqlite::DbError::column_type));
  }
  return text;
}

// SQLite reads little on opening, so a file that is no database passes here and fails at the first
// statement, without this context.
base::Result<sqlite::Db> open_project_db_read_only(const fs::path& file) {
  auto db = sqlite::Db::open(file, {.create = false,
                                    .read_only = true,
                                    .busy_timeout_ms = 5000,
                                    .hostile_length_limit = k_project_value_limit});
  if (!db)
    return base::fail(
        std::move(db.error()).context("can't open " + base::path_text(file.native())));
  return db;
}

base::Result<std::vector<std::string>> table_columns(sqlite::Db& db, ProjectTable table) {
  MONTARO_TRY(auto statement,
              db.prepare("PRAGMA table_info(\"" + std::string(table_name(table)) + "\")"));
  std::vector<std::string> columns;
  while (true) {
    MONTARO_TRY(const bool row, statement.step());
    if (!row) return columns;
    // In a table_info row, index 0 is the column's position and index 1 its name.
    MONTARO_TRY(auto name, statement.column_text(1));
    columns.push_back(std::move(name));
  }
}

// A missing table has no columns, so it is reported by its first required column, such as
// "BtAudioInfo.Clip is missing".
base::Status check_project_layout(sqlite::Db& db) {
  for (const RequiredColumn& required : k_required) {
    MONTARO_TRY(const auto columns, table_columns(db, required.table));
    bool found = false;
    // Compares letter case too, although SQLite ignores it in column names.
    for (const std::string& name : columns) found = found || name == required.column;
    if (!found) {
      return base::fail("this Resolve project has an unknown layout (" +
                        std::string(table_name(required.table)) + "." +
                        std::string(required.column) + " is missing), so Montaro leaves it alone");
    }
  }
  // Comes after the column checks, so that a missing SM_Project gets the layout message and not a
  // plain SQL error.
  MONTARO_TRY(const std::int64_t rows, db.query_int("SELECT count(*) FROM SM_Project"));
  if (rows != 1) {
    return base::fail("this Resolve project has an unknown layout (" + std::to_string(rows) +
                      " project rows)");
  }
  return {};
}

base::Result<ProjectSummary> project_summary(const fs::path& file) {
  MONTARO_TRY(auto db, open_project_db_read_only(file));
  return project_summary(db);
}

base::Result<ProjectSummary> project_summary(sqlite::Db& db) {
  MONTARO_TRY_VOID(check_project_layout(db));
  ProjectSummary summary;
  {
    MONTARO_TRY(auto statement,
                db.prepare("SELECT ProjectName, ProjectVersion, SysId FROM SM_Project"));
    MONTARO_TRY(const bool row, statement.step());
    // Another program can delete the row between the count and this query, so the check above
    // doesn't rule this out.
    if (!row) return base::fail("the query returned no row");
    MONTARO_TRY(auto name, column_optional_utf8(statement, 0));
    MONTARO_TRY(auto version, statement.column_optional_int(1));
    MONTARO_TRY(auto sys_id, column_optional_utf8(statement, 2));
    summary.project_name = name.value_or(std::string());
    summary.project_version = version.value_or(-1);
    summary.sys_id = std::string(base::trim_white_space(sys_id.value_or(std::string())));
  }
  for (ProjectTable table : {ProjectTable::bt_video_info, ProjectTable::bt_audio_info}) {
    MONTARO_TRY_VOID(add_media_pool_paths(db, table, summary.media_pool_paths));
  }
  // Paths stay as they were written, so two spellings that differ in case make two entries.
  MONTARO_TRY(auto timeline, db.prepare("SELECT MediaFilePath FROM Sm2TiItem "
                                        "WHERE MediaFilePath IS NOT NULL AND MediaFilePath <> ''"));
  while (true) {
    MONTARO_TRY(const bool row, timeline.step());
    if (!row) break;
    MONTARO_TRY(auto path, column_utf8(timeline, 0));
    summary.timeline_paths.insert(std::move(path));
  }
  return summary;
}

base::Result<std::map<std::uint64_t, std::string>> project_working_folders(const fs::path& file) {
  MONTARO_TRY(auto db, open_project_db_read_only(file));
  return project_working_folders(db);
}

// Doesn't call check_project_layout: a missing SM_Config fails in the query below and gets the "no
// settings record" context.
base::Result<std::map<std::uint64_t, std::string>> project_working_folders(sqlite::Db& db) {
  // The lambda gathers all failures in fetching the blob, so the context is added in one place.
  auto blob = [&]() -> base::Result<base::Bytes> {
    MONTARO_TRY(auto statement, db.prepare("SELECT FieldsBlob FROM SM_Config"));
    MONTARO_TRY(const bool row, statement.step());
    if (!row) return base::fail("the query returned no row");
    return statement.column_blob(0);
  }();
  if (!blob)
    return base::fail(std::move(blob.error()).context("the project has no settings record"));
  MONTARO_TRY(const std::string payload,
              decode_setup_blob(
                  std::string_view(reinterpret_cast<const char*>(blob->data()), blob->size())));
  // The record is a view into the payload, which must outlive it.
  MONTARO_TRY(const std::string_view record, decode_working_folders(payload));
  MONTARO_TRY(const auto fields, read_record_field(record));
  std::map<std::uint64_t, std::string> folders;
  for (const FieldEntry& field : fields) {
    if (field.wire_type != static_cast<std::uint8_t>(WireType::length_delimited) ||
        !is_working_folder_field(field.number)) {
      continue;
    }
    if (!base::valid_utf8(field.value)) return base::fail("a working folder is not text");
    // Assignment lets a later field win: 39 "D:\First", then 39 "D:\Later", leaves "D:\Later".
    folders[field.number] = std::string(field.value);
  }
  return folders;
}

}  // namespace montaro::resolve
