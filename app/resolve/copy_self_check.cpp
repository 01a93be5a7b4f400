/*
 * Compares a project database with its copy and fails at the first difference found that the
 * allowed changes don't explain. self_check_copy opens both read-only, compares the marker records
 * by id if markers were asked for, then the schemas, then the tables row by row. Values that
 * differ go to allowed_change, which knows a few table and column pairs and refuses the rest. A
 * blob that can't be decoded where a rule needs it ends the check with that error.
 */
#include "app/resolve/copy_self_check.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/resolve/clip_markers.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/record_fields.hpp"
#include "app/resolve/setup_blob.hpp"
#include "base/try.hpp"
#include "sqlite/quoted_name.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_checked_marker_type = "Sm2MpItemLockableBlob";
// The table's columns must be exactly these, in this order. read_marker_records names the columns
// it reads, so without this list a column added to the table would go unread and unnoticed.
constexpr std::string_view k_checked_marker_columns[] = {
    "BtLockableBlob_id", "DbType",    "BtLockableBlobMap_id",
    "FieldsBlob",        "BlobOwner", "DbSavedTime"};

base::Failure<base::Error> unknown_marker_records() {
  return base::fail(base::Error("self-check: the marker records have an unknown layout"));
}

base::Result<std::optional<std::string>> checked_optional_utf8(const sqlite::Statement& statement,
                                                               int column) {
  // Null stays apart from an empty text, so a change from one to the other counts as a difference.
  if (statement.is_null(column)) return std::optional<std::string>();
  MONTARO_TRY(auto text, column_utf8(statement, column));
  return std::optional<std::string>(std::move(text));
}

std::string bytes_as_text(const base::Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The columns of any table of the file, in the table's order; none for a table that doesn't exist.
base::Result<std::vector<std::string>> checked_table_columns(sqlite::Db& db,
                                                             std::string_view table) {
  MONTARO_TRY(auto statement, db.query("SELECT name FROM pragma_table_info(?1)", table));
  std::vector<std::string> columns;
  while (true) {
    MONTARO_TRY(const bool row, statement.step());
    if (!row) return columns;
    MONTARO_TRY(auto name, column_utf8(statement, 0));
    columns.push_back(std::move(name));
  }
}

// One value as SQLite holds it: its storage class and the value itself.
struct CheckedValue {
  enum class Kind { null, integer, real, text, blob };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // a text or a blob

  // The same class and value; an integer never equals a real, a not-a-number equals nothing.
  bool same_as(const CheckedValue& other) const {
    // Text and blob share `bytes`, so only the kind tells the text 'ab' from the same two bytes
    // held as a blob.
    if (kind != other.kind) return false;
    switch (kind) {
      case Kind::null:
        return true;
      case Kind::integer:
        return integer == other.integer;
      case Kind::real:
        return real == other.real;
      case Kind::text:
      case Kind::blob:
        return bytes == other.bytes;
    }
    return false;
  }
};

// The value at `column` + 1, whose storage class the query put at `column` (typeof()).
base::Result<CheckedValue> read_checked_value(const sqlite::Statement& statement, int column) {
  // The class decides which reader is used. SQLite's typeof() gives one of five names, so what is
  // left for the last branch is a blob.
  MONTARO_TRY(const std::string type, statement.column_text(column));
  CheckedValue value;
  if (type == "null") return value;
  if (type == "integer") {
    value.kind = CheckedValue::Kind::integer;
    MONTARO_TRY(value.integer, statement.column_int(column + 1));
  } else if (type == "real") {
    value.kind = CheckedValue::Kind::real;
    MONTARO_TRY(value.real, statement.column_double(column + 1));
  } else if (type == "text") {
    value.kind = CheckedValue::Kind::text;
    MONTARO_TRY(value.bytes, column_utf8(statement, column + 1));
  } else {
    value.kind = CheckedValue::Kind::blob;
    MONTARO_TRY(const base::Bytes blob, statement.column_blob(column + 1));
    value.bytes = bytes_as_text(blob);
  }
  return value;
}

bool media_record_table(std::string_view table) {
  return table == table_name(ProjectTable::bt_video_info) ||
         table == table_name(ProjectTable::bt_audio_info);
}

// Whether one of the allowed changes explains the difference between two unequal values.
base::Result<bool> allowed_change(std::string_view table, std::string_view column,
                                  const CheckedValue& before, const CheckedValue& after,
                                  SelfCheckAsked asked) {
  using Kind = CheckedValue::Kind;
  // Each rule below needs both sides to be of the class it expects, so a change to or from null is
  // refused everywhere.
  const bool blobs = before.kind == Kind::blob && after.kind == Kind::blob;
  const bool texts = before.kind == Kind::text && after.kind == Kind::text;
  // A Clip anywhere is judged by the media record rule alone.
  if (column == "Clip") {
    if (!blobs || !media_record_table(table)) return false;
    MONTARO_TRY(const MediaRecordPayload old_record, parse_media_record_header(before.bytes));
    MONTARO_TRY(const MediaRecordPayload new_record, parse_media_record_header(after.bytes));
    // The flag and the fields that media_record_other_fields gives must match; only what that
    // function leaves out may differ.
    if (old_record.flag != new_record.flag) return false;
    MONTARO_TRY(const auto old_fields, media_record_other_fields(old_record.payload));
    MONTARO_TRY(const auto new_fields, media_record_other_fields(new_record.payload));
    return old_fields == new_fields;
  }
  if (table == table_name(ProjectTable::sm2_ti_item) && column == "MediaFilePath") return texts;
  if (table == table_name(ProjectTable::sm_config) && column == "FieldsBlob") {
    if (!blobs || !asked.working_folders) return false;
    MONTARO_TRY(const std::string old_payload, decode_setup_blob(before.bytes));
    MONTARO_TRY(const std::string new_payload, decode_setup_blob(after.bytes));
    // Two comparisons cover the payload. Outside the folders record each field must keep its bytes
    // and its place; inside it only the contents of folder fields may change, so a field added,
    // removed or moved still shows. The results are views into the decoded payloads, which have to
    // stay alive until both comparisons are done.
    MONTARO_TRY(const auto old_outside, settings_fields_outside_folders(old_payload));
    MONTARO_TRY(const auto new_outside, settings_fields_outside_folders(new_payload));
    if (old_outside != new_outside) return false;
    MONTARO_TRY(const auto old_folders, folder_record_fields_blanked(old_payload));
    MONTARO_TRY(const auto new_folders, folder_record_fields_blanked(new_payload));
    return old_folders == new_folders;
  }
  if (table == table_name(ProjectTable::sm_project) && column == "ProjectName") {
    return texts && asked.name;
  }
  return false;
}

// Both tables' rows in rowid order, paired by position, compared column by column.
base::Status check_table_rows(sqlite::Db& source, sqlite::Db& copy, const std::string& table,
                              SelfCheckAsked asked) {
  // Only the source's columns are read: self_check_copy has already found the schemas equal, so
  // the same query fits the copy.
  MONTARO_TRY(const auto columns, checked_table_columns(source, table));
  // The columns named one by one, so the values read are the columns named, whatever the table
  // holds besides (SELECT * also lists generated columns, which table_info leaves out).
  std::string sql = "SELECT ";
  // Each column yields two results, its class and then its value. Columns a and b give typeof(a),
  // a, typeof(b), b, so column i starts at i * 2, where read_checked_value expects the class.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string name = sqlite::quoted_name(columns[i]);
    sql += (i == 0 ? "typeof(" : ", typeof(") + name + "), " + name;
  }
  sql += " FROM " + sqlite::quoted_name(table) + " ORDER BY rowid";
  MONTARO_TRY(auto before, source.prepare(sql));
  MONTARO_TRY(auto after, copy.prepare(sql));
  while (true) {
    // Both sides step before either is judged. With three rows against four, the fourth round
    // gives false and true, and the check fails there instead of ending with the shorter table.
    MONTARO_TRY(const bool old_row, before.step());
    MONTARO_TRY(const bool new_row, after.step());
    if (!old_row && !new_row) return {};
    if (old_row != new_row)
      return base::fail("self-check: " + table + " changed in number of rows");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const int at = static_cast<int>(i * 2);
      MONTARO_TRY(const CheckedValue old_value, read_checked_value(before, at));
      MONTARO_TRY(const CheckedValue new_value, read_checked_value(after, at));
      if (old_value.same_as(new_value)) continue;
      MONTARO_TRY(const bool allowed,
                  allowed_change(table, columns[i], old_value, new_value, asked));
      if (!allowed) {
        return base::fail("self-check: an unexpected change in " + table + "." + columns[i]);
      }
    }
  }
}

// A record added or removed: only one of clip markers, every marker of it an own one.
base::Result<bool> only_own_markers(const MarkerRow& row) {
  if (row.db_type != k_checked_marker_type) return false;
  MONTARO_TRY(const auto markers, decode_clip_markers(row.fields));
  // True for an empty list as well, so a record that holds no markers may come or go.
  return std::all_of(markers.begin(), markers.end(),
                     [](const MarkerEntry& marker) { return marker.own; });
}

// A record changed: the same clip's markers, those that aren't own markers the same, in order.
base::Result<bool> same_markers_of_others(const MarkerRow& before, const MarkerRow& after) {
  // Only the blob may change, so the rest of the row must be as it was. The ids aren't compared
  // because the caller paired the two rows by id. A null type is refused like any other wrong one.
  if (before.db_type != k_checked_marker_type || after.db_type != k_checked_marker_type ||
      before.map_id != after.map_id || before.owner != after.owner ||
      before.saved_time != after.saved_time) {
    return false;
  }
  MONTARO_TRY(const auto old_markers, decode_clip_markers(before.fields));
  MONTARO_TRY(const auto new_markers, decode_clip_markers(after.fields));
  // Pointers into the two decoded lists, which stay unchanged until the return. With own markers
  // left out, Hero, Flag 01, Focus? and Hero, Note 02, Focus? both come down to Hero, Focus? and
  // match. Lists of different lengths never do.
  std::vector<const MarkerEntry*> old_kept, new_kept;
  for (const MarkerEntry& marker : old_markers) {
    if (!marker.own) old_kept.push_back(&marker);
  }
  for (const MarkerEntry& marker : new_markers) {
    if (!marker.own) new_kept.push_back(&marker);
  }
  return std::equal(old_kept.begin(), old_kept.end(), new_kept.begin(), new_kept.end(),
                    [](const MarkerEntry* a, const MarkerEntry* b) {
                      return a->record == b->record && a->frame == b->frame;
                    });
}

base::Status check_marker_records(sqlite::Db& source, sqlite::Db& copy) {
  MONTARO_TRY(const auto columns, table_columns(source, ProjectTable::bt_lockable_blob));
  if (!std::equal(columns.begin(), columns.end(), std::begin(k_checked_marker_columns),
                  std::end(k_checked_marker_columns))) {
    return unknown_marker_records();
  }
  MONTARO_TRY(const auto before, read_marker_records(source));
  MONTARO_TRY(const auto after, read_marker_records(copy));
  // The ids of both sides, each once, so that records added or removed are visited as well as
  // changed ones. The views point into the keys of the two maps, which must not change meanwhile.
  std::set<std::string_view> ids;
  for (const auto& [id, row] : before) ids.insert(id);
  for (const auto& [id, row] : after) ids.insert(id);
  for (std::string_view id : ids) {
    const auto old_row = before.find(std::string(id));
    const auto new_row = after.find(std::string(id));
    bool allowed = false;
    if (old_row != before.end() && new_row != after.end()) {
      if (old_row->second == new_row->second) continue;
      MONTARO_TRY(allowed, same_markers_of_others(old_row->second, new_row->second));
    } else {
      MONTARO_TRY(allowed,
                  only_own_markers(old_row != before.end() ? old_row->second : new_row->second));
    }
    if (!allowed) return base::fail("self-check: an unexpected change in the clips' markers");
  }
  return {};
}

}  // namespace

bool is_trigger_or_view(const SchemaEntry& entry) {
  return entry.type == "trigger" || entry.type == "view";
}

base::Result<std::vector<SchemaEntry>> read_schema(sqlite::Db& db) {
  // Sorted by type and name, so two databases give equal lists whatever order their tables were
  // made in.
  MONTARO_TRY(auto statement,
              db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"));
  std::vector<SchemaEntry> entries;
  while (true) {
    MONTARO_TRY(const bool row, statement.step());
    if (!row) return entries;
    SchemaEntry entry;
    MONTARO_TRY(entry.type, column_utf8(statement, 0));
    MONTARO_TRY(entry.name, column_utf8(statement, 1));
    MONTARO_TRY(entry.sql, checked_optional_utf8(statement, 2));
    entries.push_back(std::move(entry));
  }
}

base::Result<std::map<std::string, MarkerRow>> read_marker_records(sqlite::Db& db) {
  MONTARO_TRY(auto statement,
              db.prepare("SELECT BtLockableBlob_id, DbType, BtLockableBlobMap_id, FieldsBlob, "
                         "BlobOwner, DbSavedTime FROM BtLockableBlob"));
  std::map<std::string, MarkerRow> rows;
  while (true) {
    MONTARO_TRY(const bool more, statement.step());
    if (!more) return rows;
    MarkerRow row;
    MONTARO_TRY(row.id, column_utf8(statement, 0));
    MONTARO_TRY(row.db_type, checked_optional_utf8(statement, 1));
    MONTARO_TRY(row.map_id, checked_optional_utf8(statement, 2));
    // A null blob leaves `fields` empty instead of failing the read, so a row without one can
    // still be listed.
    if (!statement.is_null(3)) {
      MONTARO_TRY(const base::Bytes fields, statement.column_blob(3));
      row.fields = bytes_as_text(fields);
    }
    MONTARO_TRY(row.owner, checked_optional_utf8(statement, 4));
    MONTARO_TRY(row.saved_time, statement.column_optional_int(5));
    // Copied first, because the next line moves `row`, its id included, into the map. For an id
    // seen before emplace inserts nothing, and the whole read fails.
    std::string id = row.id;
    if (!rows.emplace(std::move(id), std::move(row)).second) return unknown_marker_records();
  }
}

// Gives the raw bytes of the fields in their order, as views into `payload`, which must outlive
// them.
base::Result<std::vector<std::string_view>> settings_fields_outside_folders(
    std::string_view payload) {
  MONTARO_TRY(const auto fields, read_record_field(payload));
  std::vector<std::string_view> outside;
  for (const FieldEntry& field : fields) {
    // Field 36 is left out only when it is length-delimited; with another wire type it stays in
    // the list and so has to match.
    if (!field.is(36, WireType::length_delimited)) outside.push_back(field.raw);
  }
  return outside;
}

base::Result<std::vector<BlankedFolderField>> folder_record_fields_blanked(
    std::string_view payload) {
  MONTARO_TRY(const std::string_view record, decode_working_folders(payload));
  MONTARO_TRY(const auto fields, read_record_field(record));
  std::vector<BlankedFolderField> blanked;
  blanked.reserve(fields.size());
  for (const FieldEntry& field : fields) {
    // A folder field keeps its number and wire type and loses only its bytes. Two records then
    // match when just the folders' contents differ, but not when a field is missing, extra or out
    // of place.
    const bool folder = field.wire_type == static_cast<std::uint8_t>(WireType::length_delimited) &&
                        is_working_folder_field(field.number);
    blanked.push_back({field.number, field.wire_type, folder ? std::string_view() : field.raw});
  }
  return blanked;
}

base::Status self_check_copy(const fs::path& source_db, const fs::path& copy_db,
                             SelfCheckAsked asked) {
  MONTARO_TRY(auto source, open_project_db_read_only(source_db));
  MONTARO_TRY(auto copy, open_project_db_read_only(copy_db));
  // Marker records are paired by id, as rows added or removed would upset the pairing by position
  // that the other tables get.
  if (asked.markers) MONTARO_TRY_VOID(check_marker_records(source, copy));
  MONTARO_TRY(auto schema, read_schema(source));
  MONTARO_TRY(const auto copy_schema, read_schema(copy));
  if (asked.triggers_and_views_dropped) {
    // Taken out of the source's list only, so a trigger or view still in the copy makes the lists
    // differ.
    std::erase_if(schema, [](const SchemaEntry& entry) { return is_trigger_or_view(entry); });
  }
  if (schema != copy_schema) return base::fail("self-check: the copy's tables differ");
  for (const SchemaEntry& entry : schema) {
    // Names starting with sqlite_ belong to SQLite itself, as sqlite_sequence does; the rows of
    // such tables aren't compared.
    if (entry.type != "table" || entry.name.starts_with("sqlite_")) continue;
    // These rows were checked above. When no markers were asked for, the table goes through
    // check_table_rows like the rest, and no rule there allows a change to it.
    if (asked.markers && entry.name == table_name(ProjectTable::bt_lockable_blob)) continue;
    MONTARO_TRY_VOID(check_table_rows(source, copy, entry.name, asked));
  }
  return {};
}

}  // namespace montaro::resolve
