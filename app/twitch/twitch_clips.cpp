/*
 * Maps the rows of the clips and stream runs to structs and writes clips in separate steps: what a
 * check saw, the note id chosen, the placement, or the reason there is none. Each write touches
 * only its own columns, so a repeated check can't undo a placement. The three updates go by clip
 * id and succeed without effect when no row has it.
 */
#include "app/twitch/twitch_clips.hpp"

#include "sqlite/row.hpp"

namespace montaro::twitch {

// The pointer only selects the overload by type and is never read. The column names are those the
// SELECT in load_twitch_clips lists, so a new field needs an entry in both.
constexpr auto sqlite_row(const TwitchClip*) {
  using R = TwitchClip;
  return sqlite::row<R>(
      "TwitchClip", sqlite::column("id", &R::id), sqlite::column("title", &R::title),
      sqlite::column("creator", &R::creator), sqlite::column("url", &R::url),
      sqlite::column("duration_ms", &R::duration_ms), sqlite::column("created_ms", &R::created_ms),
      sqlite::column("vod_offset", &R::vod_offset), sqlite::column("note_id", &R::note_id),
      sqlite::column("note_ws", &R::note_ws), sqlite::column("note_exact", &R::note_exact),
      sqlite::column("note_file", &R::note_file), sqlite::column("note_at", &R::note_at),
      sqlite::column("reason", &R::reason), sqlite::column("chosen_note_id", &R::chosen_note_id));
}

constexpr auto sqlite_row(const StreamRun*) {
  return sqlite::row<StreamRun>("StreamRun", sqlite::column("wall_start", &StreamRun::wall_start),
                                sqlite::column("wall_end", &StreamRun::wall_end),
                                sqlite::column("open", &StreamRun::open));
}

// Clips with the same created_ms come in no promised order.
base::Result<std::vector<TwitchClip>> load_twitch_clips(core::Database& db) {
  return sqlite::query_rows<TwitchClip>(
      db.db,
      "SELECT id, title, creator, url, duration_ms, created_ms, vod_offset, note_id, note_ws, "
      "note_exact, note_file, note_at, reason, chosen_note_id FROM twitch_clips ORDER BY "
      "created_ms");
}

base::Result<std::vector<StreamRun>> load_stream_runs(core::Database& db) {
  return sqlite::query_rows<StreamRun>(
      db.db, "SELECT wall_start, wall_end, open FROM stream_runs ORDER BY wall_start");
}

// On a known id, only the title and offset can change. COALESCE lets a known offset outlast a
// check without one: stored 95 and a new null keep 95, while stored null and a new 95 give 95.
base::Status upsert_twitch_clip(core::Database& db, const TwitchClip& clip) {
  return db.db.run(
      "INSERT INTO twitch_clips (id, title, creator, url, duration_ms, created_ms, vod_offset) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, vod_offset = "
      "COALESCE(excluded.vod_offset, vod_offset)",
      clip.id, clip.title, clip.creator, clip.url, clip.duration_ms, clip.created_ms,
      clip.vod_offset);
}

base::Status save_clip_placement(core::Database& db, std::string_view clip_id,
                                 std::string_view note_id, std::int64_t workspace, bool exact,
                                 std::string_view file, std::int64_t offset_ms) {
  // One statement sets the whole placement and clears the reason, so a placed clip never keeps an
  // old explanation. The flag is bound as 1 or 0.
  return db.db.run(
      "UPDATE twitch_clips SET note_id = ?2, note_ws = ?3, note_exact = ?4, note_file = ?5, "
      "note_at = ?6, reason = NULL WHERE id = ?1",
      clip_id, note_id, workspace, std::int64_t{exact ? 1 : 0}, file, offset_ms);
}

base::Status save_chosen_note_id(core::Database& db, std::string_view clip_id,
                                 std::string_view note_id) {
  // Leaves note_id alone, so the clip still counts as unplaced until its placement is saved.
  return db.db.run("UPDATE twitch_clips SET chosen_note_id = ?2 WHERE id = ?1", clip_id, note_id);
}

base::Status save_clip_reason(core::Database& db, std::string_view clip_id,
                              std::string_view reason) {
  return db.db.run("UPDATE twitch_clips SET reason = ?2 WHERE id = ?1", clip_id, reason);
}

}  // namespace montaro::twitch
