#pragma once
// Clip markers written straight into a project database: for each clip the markers Montaro wrote
// before give way to the ones asked for now, every other marker stays byte for byte, and the
// clip's marker row (the BtLockableBlob row of type "Sm2MpItemLockableBlob" that the clip owns)
// is inserted, updated or deleted. Only ever run on a copy, inside its writer's transaction.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/resolve/clip_markers.hpp"
#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/text_hash.hpp"
#include "sqlite/db.hpp"
#include "sqlite/row.hpp"

namespace montaro::resolve {

struct ClipMarker {
  std::int64_t frame = 0;  // on the clip, 0 or more
  std::string colour;      // one of Resolve's sixteen names, "Blue" to "Cream", in their case
  std::string name;        // an own marker name ("Flag 07") for the markers Montaro makes
  std::string note;
};

// The marker's record as Montaro writes it, as an own entry; fails with "{} is not a Resolve
// marker colour" for a colour outside the sixteen.
base::Result<MarkerEntry> clip_marker_entry(const ClipMarker& marker);

// A row the writers of a copy read whole: its rowid and one blob (a Clip, a FieldsBlob), strictly.
struct RowidBlob {
  std::int64_t rowid = 0;
  base::Bytes blob;
};
constexpr auto sqlite_row(const RowidBlob*) {
  return sqlite::row<RowidBlob>("RowidBlob", sqlite::column("rowid", &RowidBlob::rowid),
                                sqlite::column("blob", &RowidBlob::blob));
}

struct StoredClipMarkers {
  std::optional<std::int64_t> rowid;  // none: the clip has no marker row
  std::vector<MarkerEntry> markers;   // in stored order
};

// The clips' marker rows, read in one pass over the table when prepared and then looked up clip
// by clip; a row is read strictly (its blob as a blob) and decoded only when its clip is asked
// for. Fails with "a clip has its markers twice, an unknown layout" for a clip with two rows.
// Holds the rows as read: prepare it after any write that the reads must see.
class ClipMarkerReader {
 public:
  static base::Result<ClipMarkerReader> prepare(sqlite::Db& db);
  base::Result<StoredClipMarkers> read(std::string_view clip_id) const;

 private:
  struct Row {
    base::Result<RowidBlob> row;
    bool twice = false;
  };
  ClipMarkerReader() = default;
  std::unordered_map<std::string, Row, base::TextHash, std::equal_to<>> rows_;
};

// The clips by Sm2MpMedia_id, in byte order of the ids; an empty list removes a clip's own
// markers. Answers how many clips had their marker row inserted, updated or deleted. The caller
// owns the transaction and rolls it back after a failure.
base::Result<std::size_t> write_clip_markers(
    sqlite::Db& db, const std::map<std::string, std::vector<ClipMarker>>& markers);

}  // namespace montaro::resolve
