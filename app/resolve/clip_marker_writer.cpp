/*
 * Replaces Montaro's own markers on the clips of a project database. write_clip_markers reads all
 * marker rows through ClipMarkerReader, then goes clip by clip: it merges the stored entries to
 * keep with records from clip_marker_entry, and writes the row only when the list changed. The
 * rows read beforehand stay valid during the writes because each clip id occurs once in the map
 * and its row is changed only in its own turn. The first failure ends the loop with the earlier
 * clips already written.
 */
#include "app/resolve/clip_marker_writer.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "app/resolve/project_db.hpp"
#include "app/resolve/record_fields.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"
#include "platform/platform.hpp"

namespace montaro::resolve {
namespace {

// Used both to select and to insert, so a row inserted here is found by the next prepare.
constexpr std::string_view k_clip_marker_row_type = "Sm2MpItemLockableBlob";

// By colour index: the colour code of index i is 2 << i.
constexpr std::array<std::string_view, 16> k_marker_colour_names = {
    "Blue", "Cyan",     "Green", "Yellow", "Red",   "Pink", "Purple", "Fuchsia",
    "Rose", "Lavender", "Sky",   "Mint",   "Lemon", "Sand", "Cocoa",  "Cream"};

// The match is exact, so "blue" fails while "Blue" gives 0. The order of the table is part of the
// stored format, since the index decides the colour code.
base::Result<unsigned> marker_colour_index(std::string_view colour) {
  const auto* found = std::find(k_marker_colour_names.begin(), k_marker_colour_names.end(), colour);
  if (found == k_marker_colour_names.end()) {
    return base::fail(std::string(colour) + " is not a Resolve marker colour");
  }
  return static_cast<unsigned>(found - k_marker_colour_names.begin());
}

// A random version-4 UUID as lower-case text, the id of a new marker row.
std::string new_marker_row_id() {
  std::array<std::uint8_t, 16> bytes{};
  platform::fill_random(bytes);
  // These two lines set the version and variant bits and leave the rest random: 0xFF becomes 0x4F
  // in byte 6 and 0xBF in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = base::hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// With both ends given, std::equal answers false for lists of different length, so an added or
// removed marker counts as a change. So does a different order.
bool same_marker_lists(const std::vector<MarkerEntry>& a, const std::vector<MarkerEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const MarkerEntry& x, const MarkerEntry& y) {
                      return x.frame == y.frame && x.own == y.own && x.record == y.record;
                    });
}

// A view into the string's own memory: the string must stay alive and unchanged until the
// statement that uses it has run.
std::span<const std::uint8_t> marker_blob_span(const std::string& blob) {
  return {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()};
}

// What a new marker row takes from the project, looked up once, when the first row is inserted.
struct NewMarkerRowValues {
  std::string map_id;
  std::int64_t saved_time = 0;  // the project's age
};

// Needs exactly one map, since nothing here could choose between several. All rows are counted, so
// that the error can give their number, but only the first one's id is read.
base::Result<NewMarkerRowValues> new_marker_row_values(sqlite::Db& db) {
  MONTARO_TRY(auto maps, db.prepare("SELECT BtLockableBlobMap_id FROM BtLockableBlobMap "
                                    "WHERE DbType = 'Sm2LockableBlobMap'"));
  NewMarkerRowValues values;
  std::size_t rows = 0;
  while (true) {
    MONTARO_TRY(const bool row, maps.step());
    if (!row) break;
    if (++rows == 1) {
      MONTARO_TRY(values.map_id, column_utf8(maps, 0));
    }
  }
  if (rows != 1) {
    return base::fail("the project's marker records have an unknown layout (" +
                      std::to_string(rows) + " maps)");
  }
  MONTARO_TRY(values.saved_time,
              db.query_int("SELECT coalesce(ProjectAgeInMs, 0) FROM SM_Project"));
  return values;
}

}  // namespace

// Builds the record from the inside out: the info goes into a holder, the holder after a 2 and its
// length into the details, and the position and details into the entry.
base::Result<MarkerEntry> clip_marker_entry(const ClipMarker& marker) {
  MONTARO_TRY(const unsigned colour, marker_colour_index(marker.colour));
  std::string info;
  info.push_back('\x08');
  // "Green" has index 2 and is written as 8; "Cream", index 15, gives 65536 and takes three varint
  // bytes.
  append_varint(std::uint64_t{2} << colour, info);
  // Field 3 is written three times, as the note, "1" and the name. Only their order tells them
  // apart, so it must not change.
  write_len_field(3, marker.note, info);
  info.append("\x1A\x01\x31", 3);  // field 3 holding "1"
  write_len_field(3, marker.name, info);

  std::string holder;
  write_len_field(1, info, holder);
  std::string details;
  append_be32(2, details);
  MONTARO_TRY_VOID(append_be32_length(holder.size(), details));
  details += holder;

  // Zigzag, which is twice the frame for every frame of 0 and more; a negative one still reads
  // back as itself.
  const auto frame = static_cast<std::uint64_t>(marker.frame);
  std::string position;
  position.push_back('\x08');
  // Frame 5 is written as 10 and frame -1 as 1.
  append_varint((frame << 1) ^ (marker.frame < 0 ? ~std::uint64_t{0} : 0), position);

  // Set whatever the marker's name is. same_marker_lists compares this flag too, so a stored
  // marker equals this one only if decoding also finds it to be own.
  MarkerEntry entry{.record = {}, .frame = marker.frame, .own = true};
  write_len_field(1, position, entry.record);
  write_len_field(2, details, entry.record);
  return entry;
}

base::Result<ClipMarkerReader> ClipMarkerReader::prepare(sqlite::Db& db) {
  // One pass: a lookup per clip costs more than the whole scan once many clips are marked.
  MONTARO_TRY(auto select, db.prepare("SELECT BlobOwner, rowid, FieldsBlob FROM BtLockableBlob "
                                      "WHERE DbType = ?1"));
  MONTARO_TRY_VOID(select.bind(1, k_clip_marker_row_type));
  ClipMarkerReader reader;
  while (true) {
    MONTARO_TRY(const bool row, select.step());
    if (!row) break;
    // Only an owner stored as text equals a clip's id; other rows belong to no clip asked for.
    if (select.is_null(0)) continue;
    auto owner = select.column_text(0);
    if (!owner) continue;
    auto rowid = select.column_int(1);
    auto blob = select.column_blob(2);
    // A failed rowid or blob is kept as the row's result instead of ending the pass, so a bad row
    // matters only when its own clip is read.
    base::Result<RowidBlob> read =
        !rowid  ? base::Result<RowidBlob>(base::fail(std::move(rowid.error())))
        : !blob ? base::Result<RowidBlob>(base::fail(std::move(blob.error())))
                : base::Result<RowidBlob>(RowidBlob{*rowid, std::move(*blob)});
    // try_emplace leaves an existing entry as it is, so a second row for the same owner only sets
    // the flag that makes read() refuse the clip.
    auto [at, added] = reader.rows_.try_emplace(std::move(*owner), Row{std::move(read)});
    if (!added) at->second.twice = true;
  }
  return reader;
}

base::Result<StoredClipMarkers> ClipMarkerReader::read(std::string_view clip_id) const {
  const auto found = rows_.find(clip_id);
  // No row is not an error: the answer has neither rowid nor markers, which write_clip_markers
  // takes as a row to insert.
  if (found == rows_.end()) return StoredClipMarkers{};
  if (found->second.twice) return base::fail("a clip has its markers twice, an unknown layout");
  if (!found->second.row) return base::fail(found->second.row.error());
  const RowidBlob& row = *found->second.row;
  MONTARO_TRY(auto markers, decode_clip_markers(std::string_view(
                                reinterpret_cast<const char*>(row.blob.data()), row.blob.size())));
  return StoredClipMarkers{.rowid = row.rowid, .markers = std::move(markers)};
}

base::Result<std::size_t> write_clip_markers(
    sqlite::Db& db, const std::map<std::string, std::vector<ClipMarker>>& markers) {
  MONTARO_TRY(auto clip_count,
              db.prepare("SELECT count(*) FROM Sm2MpMedia WHERE Sm2MpMedia_id = ?1"));
  MONTARO_TRY(auto reader, ClipMarkerReader::prepare(db));
  std::optional<NewMarkerRowValues> new_row_values;
  std::size_t written = 0;
  for (const auto& [clip_id, asked] : markers) {
    clip_count.reset();
    MONTARO_TRY_VOID(clip_count.bind(1, clip_id));
    MONTARO_TRY(const bool counted, clip_count.step());
    if (!counted) return base::fail("the query returned no row");
    MONTARO_TRY(const std::int64_t clips, clip_count.column_int(0));
    // Ends the count's read before this clip's marker row is written.
    clip_count.reset();
    if (clips != 1) return base::fail("a clip Montaro was to mark isn't in this project");

    MONTARO_TRY(const StoredClipMarkers stored, reader.read(clip_id));
    // With an own marker at frame 10 and another at 20 stored, and one asked for at 20, the list
    // becomes the other marker and then the new one, both at 20.
    std::vector<MarkerEntry> wanted;
    for (const MarkerEntry& entry : stored.markers) {
      if (!entry.own) wanted.push_back(entry);
    }
    for (const ClipMarker& marker : asked) {
      MONTARO_TRY(MarkerEntry entry, clip_marker_entry(marker));
      wanted.push_back(std::move(entry));
    }
    // Stable: at one frame the markers kept come before the new ones, and those in asked order.
    std::stable_sort(wanted.begin(), wanted.end(),
                     [](const MarkerEntry& a, const MarkerEntry& b) { return a.frame < b.frame; });
    // Asking for the same markers again writes nothing. A clip with no row and nothing asked for
    // also stops here, so the insert below never gets an empty list. Stored markers out of frame
    // order do count as a change, since the sort has moved them.
    if (same_marker_lists(wanted, stored.markers)) continue;

    // When nothing is left the row goes, rather than staying with an empty list.
    if (stored.rowid && wanted.empty()) {
      MONTARO_TRY_VOID(db.run("DELETE FROM BtLockableBlob WHERE rowid = ?1", *stored.rowid));
    } else if (stored.rowid) {
      MONTARO_TRY(const std::string blob, encode_clip_markers(wanted));
      MONTARO_TRY(auto update,
                  db.prepare("UPDATE BtLockableBlob SET FieldsBlob = ?1 WHERE rowid = ?2"));
      MONTARO_TRY_VOID(update.bind_blob(1, marker_blob_span(blob)));
      MONTARO_TRY_VOID(update.bind(2, *stored.rowid));
      MONTARO_TRY_VOID(update.run());
    } else {
      // Looked up only at the first insert, so a project whose maps have an unknown layout can
      // still have its existing rows updated or deleted.
      if (!new_row_values) {
        MONTARO_TRY(new_row_values, new_marker_row_values(db));
      }
      MONTARO_TRY(const std::string blob, encode_clip_markers(wanted));
      MONTARO_TRY(auto insert,
                  db.prepare("INSERT INTO BtLockableBlob (BtLockableBlob_id, DbType, "
                             "BtLockableBlobMap_id, FieldsBlob, BlobOwner, DbSavedTime) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
      MONTARO_TRY_VOID(insert.bind(1, new_marker_row_id()));
      MONTARO_TRY_VOID(insert.bind(2, k_clip_marker_row_type));
      MONTARO_TRY_VOID(insert.bind(3, new_row_values->map_id));
      MONTARO_TRY_VOID(insert.bind_blob(4, marker_blob_span(blob)));
      MONTARO_TRY_VOID(insert.bind(5, clip_id));
      MONTARO_TRY_VOID(insert.bind(6, new_row_values->saved_time));
      MONTARO_TRY_VOID(insert.run());
    }
    ++written;
  }
  return written;
}

}  // namespace montaro::resolve
