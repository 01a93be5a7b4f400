#pragma once
// The proof that an edited copy of a project database differs from its source only where an
// edit was asked for: both files are read, never written, and compared marker record by marker
// record, schema entry by schema entry, then row by row and column by column. A difference that
// no allowed change explains fails with a message beginning "self-check:".

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::resolve {

// The edits the copy was asked for, whether or not one changed anything.
struct SelfCheckAsked {
  bool name = false;
  bool working_folders = false;
  bool markers = false;
  // The copy has none of the source's triggers and views, and nothing else of its schema changed.
  bool triggers_and_views_dropped = false;
};

// Both databases are opened read-only and distrusted, and closed on every path.
base::Status self_check_copy(const std::filesystem::path& source_db,
                             const std::filesystem::path& copy_db, SelfCheckAsked asked);

struct SchemaEntry {
  std::string type;
  std::string name;
  std::optional<std::string> sql;
  bool operator==(const SchemaEntry&) const = default;
};
// Every row of sqlite_master, ordered by type and name.
base::Result<std::vector<SchemaEntry>> read_schema(sqlite::Db& db);
bool is_trigger_or_view(const SchemaEntry& entry);

// One BtLockableBlob row, its texts strictly UTF-8.
struct MarkerRow {
  std::string id;
  std::optional<std::string> db_type;
  std::optional<std::string> map_id;
  std::string fields;  // FieldsBlob; NULL reads as empty
  std::optional<std::string> owner;
  std::optional<std::int64_t> saved_time;
  bool operator==(const MarkerRow&) const = default;
};
// The rows by id, in byte order. Two rows with one id fail with "self-check: the marker records
// have an unknown layout": either could hide a change to the other.
base::Result<std::map<std::string, MarkerRow>> read_marker_records(sqlite::Db& db);

// The raw bytes of every field of a settings payload but the working folders' record (field 36,
// length-delimited), in order, as views into the payload.
base::Result<std::vector<std::string_view>> settings_fields_outside_folders(
    std::string_view payload);

struct BlankedFolderField {
  std::uint64_t number = 0;
  std::uint8_t wire_type = 0;
  std::string_view raw;  // empty for a working-folder text (37, 39, 40, 124, length-delimited)
  bool operator==(const BlankedFolderField&) const = default;
};
// The fields of the payload's working-folder record, in order, with the folder texts blanked.
base::Result<std::vector<BlankedFolderField>> folder_record_fields_blanked(
    std::string_view payload);

}  // namespace montaro::resolve
