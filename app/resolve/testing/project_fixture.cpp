/*
 * Lays out a project database for tests, from single fields up to whole tables. The small helpers
 * append numbers and fields to a string, the *_bytes functions nest those into media, settings and
 * marker blobs, and write_project_db stores the blobs in rows of a new SQLite file. Lengths come
 * before the data they count, so each blob is built from the inside out. The layout chosen in the
 * fixture decides which tables, columns and trigger the file gets.
 */
#include "app/resolve/testing/project_fixture.hpp"

#include <span>
#include <string_view>

#include "app/key_material/zstd.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"
#include "sqlite/db.hpp"

namespace montaro::resolve::testing {
namespace {

// Writes seven bits at a time, lowest first, with the top bit set on every byte but the last: 300
// becomes AC 02. Zero still takes one byte.
void varint(std::uint64_t v, std::string& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void be32(std::uint32_t v, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void field(std::uint64_t number, std::string_view value, std::string& out) {
  // The low three bits hold wire type 2, length-delimited, so field 3 gets the tag 3 << 3 | 2 =
  // 0x1A.
  varint(number << 3 | 2, out);
  varint(value.size(), out);
  out.append(value);
}

// Puts a zero byte before each character, which is right for ASCII only: "S" becomes 00 53.
std::string utf16be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

std::string zstd(std::string_view plain) {
  std::string out;
  key_material::zstd_compress_append(plain, 3, out);
  return out;
}

// The preamble both settings and marker blobs start with: 1, 1, the name's length, the name in
// UTF-16, 12 and a zero byte.
std::string preamble(std::string_view name) {
  std::string out;
  be32(1, out);
  be32(1, out);
  // The length counts bytes, not characters: "SetupBA" has 7 characters and gives 14.
  be32(static_cast<std::uint32_t>(name.size() * 2), out);
  out += utf16be(name);
  be32(12, out);
  out.push_back('\0');
  return out;
}

constexpr const char* k_readers_project_table =
    "CREATE TABLE SM_Project (SM_Project_id TEXT PRIMARY KEY, ProjectName TEXT, "
    "ProjectVersion INTEGER, SysId TEXT, Locked INTEGER)";
// One column more than the readers' table. The inserts in write_project_db name no columns, so
// each layout needs its own statement with as many values as its table has columns.
constexpr const char* k_writers_project_table =
    "CREATE TABLE SM_Project (SM_Project_id TEXT PRIMARY KEY, ProjectName TEXT, "
    "ProjectVersion INTEGER, SysId TEXT, Locked INTEGER, ProjectAgeInMs INTEGER)";
constexpr const char* k_shared_tables =
    "CREATE TABLE BtVideoInfo (BtVideoInfo_id TEXT PRIMARY KEY, Name TEXT, Clip BLOB);"
    "CREATE TABLE BtAudioInfo (BtAudioInfo_id TEXT PRIMARY KEY, Name TEXT, Clip BLOB);"
    "CREATE TABLE Sm2TiItem (Sm2TiItem_id TEXT PRIMARY KEY, MediaFilePath TEXT);"
    "CREATE TABLE SM_Config (SM_Config_id TEXT PRIMARY KEY, FieldsBlob BLOB);";
constexpr const char* k_readers_tables =
    "CREATE TABLE BtLockableBlob (BtLockableBlob_id TEXT PRIMARY KEY, FieldsBlob BLOB)";
constexpr const char* k_writers_tables =
    "CREATE TABLE BtLockableBlob (BtLockableBlob_id TEXT PRIMARY KEY, DbType TEXT, "
    "BtLockableBlobMap_id TEXT, FieldsBlob BLOB, BlobOwner TEXT, DbSavedTime INTEGER);"
    // Speed has no declared type, so a value keeps the class it was written with.
    "CREATE TABLE Sm2MpMedia (Sm2MpMedia_id TEXT PRIMARY KEY, Name TEXT, Speed);"
    "CREATE TABLE BtLockableBlobMap (BtLockableBlobMap_id TEXT PRIMARY KEY, DbType TEXT);"
    "CREATE INDEX BtLockableBlob_BlobOwner ON BtLockableBlob (BlobOwner);"
    "CREATE VIEW Sm2MpMediaNames AS SELECT Sm2MpMedia_id, Name FROM Sm2MpMedia;";
constexpr const char* k_writers_trigger =
    "CREATE TRIGGER Sm2TiItem_touches_project AFTER UPDATE OF MediaFilePath ON Sm2TiItem "
    "BEGIN UPDATE SM_Project SET Locked = Locked + 1; END";

// The span points into the string, which must outlive its use.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string media_record_bytes(const FixtureClip& clip) {
  std::string payload;
  // Field 3 comes before fields 1 and 2, so a reader can't count on ascending numbers. A folder or
  // file name without a value leaves its field out, while an empty one writes a field of length
  // zero.
  field(3, "clip properties", payload);
  if (clip.folder) field(1, *clip.folder, payload);
  if (clip.file_name) field(2, *clip.file_name, payload);
  payload.append("\x20\x96\x01", 3);  // field 4, a varint
  const std::string body = clip.compressed ? zstd(payload) : payload;
  std::string out;
  be32(2, out);
  // The length also counts the byte after it, which tells a zstd body (0x81) from a plain one
  // (0x80). Without folder and file name, a plain payload is 17 + 3 = 20 bytes and the length says
  // 21.
  be32(static_cast<std::uint32_t>(body.size() + 1), out);
  out.push_back(static_cast<char>(clip.compressed ? 0x81 : 0x80));
  return out + body;
}

// Nests the folder record behind its header of 2 and length, inside field 36 of the payload, which
// is then compressed and framed. Without folders, field 36 is still there and its record holds
// just field 1.
std::string setup_blob_bytes(
    const std::vector<std::pair<std::uint64_t, std::string>>& working_folders) {
  std::string record;
  field(1, "render settings", record);
  for (const auto& [number, text] : working_folders) field(number, text, record);
  std::string wrapped;
  be32(2, wrapped);
  be32(static_cast<std::uint32_t>(record.size()), wrapped);
  wrapped += record;
  std::string payload;
  field(5, "timeline settings", payload);
  field(36, wrapped, payload);
  // The outer payload has a field 40 too, the number of a folder field in the inner record. Code
  // that looked for folder fields at the wrong level would hit this one.
  field(40, "more settings", payload);
  const std::string z = zstd(payload);
  std::string out = preamble("SetupBA");
  // Counts all that follows: 4 bytes for the 1, 4 for the next length, 1 for the 0x81 byte, and
  // the frame. The second length counts only the 0x81 byte and the frame.
  be32(static_cast<std::uint32_t>(z.size() + 9), out);
  be32(1, out);
  be32(static_cast<std::uint32_t>(z.size() + 1), out);
  out.push_back(static_cast<char>(0x81));
  return out + z;
}

std::string marker_record_bytes(const FixtureMarker& m) {
  std::string position;
  position.push_back('\x08');
  // Zigzag coding, which keeps small negative frames short: 5 becomes 10 and -3 becomes 5. Adding
  // 1 before negating keeps the lowest 64-bit value from overflowing.
  varint(m.frame >= 0 ? static_cast<std::uint64_t>(m.frame) * 2
                      : static_cast<std::uint64_t>(-(m.frame + 1)) * 2 + 1,
         position);
  std::string info;
  info.push_back('\x08');
  // The colour is stored as a single bit, one place above its index: colour 0 gives 2 and colour 3
  // gives 16. The index must be below 64, the width of the shifted number.
  varint(std::uint64_t{2} << m.colour, info);
  // The note, the "1" and the name share the number 3, so only their order tells them apart.
  field(3, m.note, info);
  field(3, "1", info);
  field(3, m.name, info);
  std::string holder;
  field(1, info, holder);
  std::string wrapped;
  be32(2, wrapped);
  be32(static_cast<std::uint32_t>(holder.size()), wrapped);
  wrapped += holder;
  std::string record;
  field(1, position, record);
  field(2, wrapped, record);
  return record;
}

// Each marker is a field 2 in a list that is itself field 2 of the payload. Without markers the
// list is still written, with length zero. The frame follows the settings blob's pattern, with
// 10001 where that one has 1.
std::string marker_blob_bytes(const std::vector<FixtureMarker>& markers) {
  std::string list;
  for (const FixtureMarker& m : markers) field(2, marker_record_bytes(m), list);
  std::string payload;
  field(2, list, payload);
  const std::string z = zstd(payload);
  std::string out = preamble("BlobData");
  be32(static_cast<std::uint32_t>(z.size() + 9), out);
  be32(10001, out);
  be32(static_cast<std::uint32_t>(z.size() + 1), out);
  out.push_back(static_cast<char>(0x81));
  return out + z;
}

// Refuses an existing file, then creates the tables and fills them inside one transaction that is
// committed in the last line. A failing statement returns its error before that commit is reached.
base::Status write_project_db(const std::filesystem::path& file, const ProjectFixture& project) {
  if (std::filesystem::exists(file)) return base::fail("the fixture's file exists already");
  const bool writers = project.layout == FixtureLayout::writers;
  MONTARO_TRY(auto db, sqlite::Db::open(file));
  MONTARO_TRY(auto transaction, sqlite::Transaction::begin(db));
  MONTARO_TRY_VOID(db.exec(writers ? k_writers_project_table : k_readers_project_table));
  MONTARO_TRY_VOID(db.exec(k_shared_tables));
  MONTARO_TRY_VOID(db.exec(writers ? k_writers_tables : k_readers_tables));
  if (writers) {
    MONTARO_TRY_VOID(db.run("INSERT INTO SM_Project VALUES ('p1', ?1, ?2, ?3, 0, ?4)", project.name,
                            project.version, project.sys_id, project.age_ms));
    MONTARO_TRY_VOID(db.run("INSERT INTO BtLockableBlobMap VALUES (?1, 'Sm2LockableBlobMap')",
                            k_fixture_marker_map));
    MONTARO_TRY(auto insert, db.prepare("INSERT INTO Sm2MpMedia VALUES (?1, ?2, 1.0)"));
    for (std::size_t i = 0; i < project.media_pool.size(); ++i) {
      MONTARO_TRY_VOID(insert.bind_all(project.media_pool[i], "Clip " + std::to_string(i)));
      MONTARO_TRY_VOID(insert.run());
      // SQLite takes new bindings only on a statement that has been reset after it ran.
      insert.reset();
    }
  } else {
    MONTARO_TRY_VOID(db.run("INSERT INTO SM_Project VALUES ('p1', ?1, ?2, ?3, 0)", project.name,
                            project.version, project.sys_id));
  }
  // Both tables have the same three columns, so one loop fills them. The ids start at "c0" in each
  // table.
  const std::pair<const char*, const std::vector<FixtureClip>*> tables[] = {
      {"INSERT INTO BtVideoInfo VALUES (?1, ?2, ?3)", &project.video},
      {"INSERT INTO BtAudioInfo VALUES (?1, ?2, ?3)", &project.audio}};
  for (const auto& [sql, clips] : tables) {
    MONTARO_TRY(auto insert, db.prepare(sql));
    for (std::size_t i = 0; i < clips->size(); ++i) {
      const std::string record = media_record_bytes((*clips)[i]);
      MONTARO_TRY_VOID(insert.bind(1, "c" + std::to_string(i)));
      // A clip without a file name gets an empty Name, while its record has no field 2 at all.
      MONTARO_TRY_VOID(insert.bind(2, (*clips)[i].file_name.value_or("")));
      MONTARO_TRY_VOID(insert.bind_blob(3, bytes(record)));
      MONTARO_TRY_VOID(insert.run());
      insert.reset();
    }
  }
  {
    MONTARO_TRY(auto insert, db.prepare("INSERT INTO Sm2TiItem VALUES (?1, ?2)"));
    for (std::size_t i = 0; i < project.timeline_paths.size(); ++i) {
      MONTARO_TRY_VOID(insert.bind_all("t" + std::to_string(i), project.timeline_paths[i]));
      MONTARO_TRY_VOID(insert.run());
      insert.reset();
    }
  }
  {
    const std::string settings = setup_blob_bytes(project.working_folders);
    MONTARO_TRY(auto insert, db.prepare("INSERT INTO SM_Config VALUES ('s1', ?1)"));
    MONTARO_TRY_VOID(insert.bind_blob(1, bytes(settings)));
    MONTARO_TRY_VOID(insert.run());
  }
  {
    // The blob is parameter 2 in both layouts, so the loop binds the id and the blob alike. For
    // writers, the statement's order puts ?2 in the fourth column, FieldsBlob, and parameters 3 to
    // 6 fill the columns around it.
    MONTARO_TRY(auto insert,
                db.prepare(writers ? "INSERT INTO BtLockableBlob VALUES (?1, ?3, ?4, ?2, ?5, ?6)"
                                   : "INSERT INTO BtLockableBlob VALUES (?1, ?2)"));
    for (std::size_t i = 0; i < project.markers.size(); ++i) {
      const std::string blob = marker_blob_bytes(project.markers[i].markers);
      MONTARO_TRY_VOID(insert.bind(1, "m" + std::to_string(i)));
      MONTARO_TRY_VOID(insert.bind_blob(2, bytes(blob)));
      if (writers) {
        MONTARO_TRY_VOID(insert.bind(3, k_fixture_marker_type));
        MONTARO_TRY_VOID(insert.bind(4, k_fixture_marker_map));
        MONTARO_TRY_VOID(insert.bind(5, project.markers[i].owner));
        // Adding the index gives each row its own time: row 2 gets 1700000000002.
        MONTARO_TRY_VOID(insert.bind(6, k_fixture_saved_time + static_cast<std::int64_t>(i)));
      }
      MONTARO_TRY_VOID(insert.run());
      insert.reset();
    }
  }
  if (writers) {
    MONTARO_TRY_VOID(db.exec(k_writers_trigger));
  }
  return transaction.commit();
}

base::Status change_project_db(const std::filesystem::path& file, std::string_view sql) {
  // The file must exist already: with create off, a wrong path is an error instead of a new, empty
  // database.
  MONTARO_TRY(auto db, sqlite::Db::open(file, {.create = false,
                                               .read_only = false,
                                               .busy_timeout_ms = 5000,
                                               .hostile_length_limit = 64 * 1024 * 1024}));
  return db.exec(sql);
}

std::string sql_blob(std::string_view raw) {
  // The temporary string lives until the end of the statement, so the span into it is still valid
  // while the hex is made. The bytes 0A FF become x'0aff', and no bytes become x''.
  return "x'" + base::hex_lower(bytes(std::string(raw))) + "'";
}

}  // namespace montaro::resolve::testing
