/*
 * Finds which clips of a Resolve project are files in shared folders, in two separate steps. The
 * first reads the project database into a map from media id to path, and the second compares those
 * paths with the places' folders and catalogs without touching the database. The map carries the
 * result from one to the other, and its key order becomes the order of the clips.
 */
#include "app/checkout/project_clips.hpp"

#include <string_view>

#include "app/resolve/media_record.hpp"
#include "app/resolve/project_db.hpp"
#include "base/ascii.hpp"
#include "base/try.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// Read as the clips' info tables join the media pool; only these two names ever reach SQL.
constexpr std::string_view k_clip_tables[] = {"BtVideoInfo", "BtAudioInfo"};

base::Result<bool> has_media_pool(sqlite::Db& db) {
  MONTARO_TRY(auto statement, db.prepare("PRAGMA table_info(\"Sm2MpMedia\")"));
  return statement.step();
}

base::Status add_clip_paths(sqlite::Db& db, std::string_view table,
                            std::map<std::string, std::string>& paths) {
  // A table name can't be a bound parameter in SQL, so it's joined into the text; the callers'
  // fixed list is what keeps that sound.
  const std::string sql = "SELECT x.Sm2MpMedia_id, x.Clip FROM \"" + std::string(table) +
                          "\" x JOIN Sm2MpMedia m ON m.Sm2MpMedia_id = x.Sm2MpMedia_id "
                          "WHERE x.Clip IS NOT NULL";
  MONTARO_TRY(auto statement, db.prepare(sql));
  while (true) {
    MONTARO_TRY(const bool row, statement.step());
    if (!row) return {};
    MONTARO_TRY(std::string media_id, resolve::column_utf8(statement, 0));
    MONTARO_TRY(const base::Bytes blob, statement.column_blob(1));
    MONTARO_TRY(const resolve::MediaRecordPayload record,
                resolve::parse_media_record_header(
                    std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size())));
    MONTARO_TRY(const resolve::MediaRecordPath path, resolve::media_record_path(record.payload));
    // A record that parses but lacks a part names no file and is passed over; only a failed read
    // or parse ends the whole call.
    if (!path.folder || !path.file_name) continue;
    // Keeps an entry that is already there. Since k_clip_tables puts BtVideoInfo first, a sound's
    // path is added only for a media id without a picture path; swapping the tables would reverse
    // that.
    paths.try_emplace(std::move(media_id), resolve::media_path(*path.folder, *path.file_name));
  }
}

}  // namespace

base::Result<std::map<std::string, std::string>> project_clip_paths(
    const fs::path& project_folder) {
  MONTARO_TRY(auto db, resolve::open_project_db_read_only(project_folder / "Project.db"));
  MONTARO_TRY_VOID(resolve::check_project_layout(db));
  std::map<std::string, std::string> paths;
  MONTARO_TRY(const bool pool, has_media_pool(db));
  // Must come before the loop, whose query joins Sm2MpMedia and couldn't be prepared without it.
  if (!pool) return paths;
  for (std::string_view table : k_clip_tables) MONTARO_TRY_VOID(add_clip_paths(db, table, paths));
  return paths;
}

std::vector<ProjectClip> match_project_clips(const std::map<std::string, std::string>& paths,
                                             const std::vector<resolve_files::SharePlace>& places) {
  std::vector<ProjectClip> clips;
  for (const auto& [media_id, path] : paths) {
    for (const resolve_files::SharePlace& place : places) {
      if (!place.folder) continue;
      const auto rest = resolve_files::path_in_folder(path, *place.folder);
      if (!rest) continue;
      const shares::CatalogItem* listed = nullptr;
      for (const shares::CatalogItem& item : place.announcement.catalog) {
        if (base::same_ignoring_ascii_case(item.path, *rest)) {
          listed = &item;
          break;
        }
      }
      // Holding the clip isn't enough: with places "/media/day1" and "/media", a file listed only
      // by the second is still found there.
      if (!listed) continue;
      // Takes the catalog's spelling for the share path and the project's for the local one; they
      // may differ in letter case.
      clips.push_back({media_id, place.doc_id, listed->path, path});
      break;
    }
  }
  return clips;
}

}  // namespace montaro::checkout
