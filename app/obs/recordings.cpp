/*
 * Keeps the time spans of streams and recordings in step with what is observed, and reads them
 * back together with the saved flags. An observation either extends the span it belongs to or
 * starts a new one and cuts older spans at the new start, so that a moment points to one stream or
 * recording where possible. The writers run several statements in a row without a transaction of
 * their own, so a failure midway leaves the earlier updates in place unless the caller wraps the
 * call. The readers map result columns onto the structs through the `sqlite_row` functions.
 */
#include "app/obs/recordings.hpp"

#include <cstdlib>
#include <string>

#include "base/try.hpp"
#include "sqlite/row.hpp"

namespace montaro::obs {

constexpr auto sqlite_row(const RecFile*) {
  return sqlite::row<RecFile>("RecFile", sqlite::column("file", &RecFile::file),
                              sqlite::column("wall_start", &RecFile::wall_start),
                              sqlite::column("wall_end", &RecFile::wall_end));
}

// SUM over no rows is NULL; the inner join never gives one, but the reader stays total.
inline std::uint32_t zero_when_null(std::optional<std::uint32_t> value) { return value.value_or(0); }

// The query's COUNT and SUM carry no alias, so the columns must stay in the order of its SELECT.
// That order differs from the struct's, where `video` comes last but one.
constexpr auto sqlite_row(const StreamRunSummary*) {
  return sqlite::row<StreamRunSummary>(
      "StreamRunSummary", sqlite::column("wall_start", &StreamRunSummary::start_ms),
      sqlite::column("wall_end", &StreamRunSummary::end_ms),
      sqlite::column("open", &StreamRunSummary::live),
      sqlite::column("video", &StreamRunSummary::video),
      sqlite::column("flags", &StreamRunSummary::flags),
      sqlite::column<std::optional<std::uint32_t>>("flags_waiting",
                                                   &StreamRunSummary::flags_waiting,
                                                   &zero_when_null));
}

constexpr auto sqlite_row(const ObsFlag*) {
  return sqlite::row<ObsFlag>(
      "ObsFlag", sqlite::column("id", &ObsFlag::id), sqlite::column("file", &ObsFlag::file),
      sqlite::column("at_ms", &ObsFlag::at_ms), sqlite::column("created", &ObsFlag::created),
      sqlite::column("label", &ObsFlag::label), sqlite::column("color", &ObsFlag::color),
      sqlite::column("note_id", &ObsFlag::note_id),
      sqlite::column("stream_start", &ObsFlag::stream_start));
}

constexpr auto sqlite_row(const WaitingFlags*) {
  return sqlite::row<WaitingFlags>("WaitingFlags", sqlite::column("file", &WaitingFlags::file),
                                   sqlite::column("count", &WaitingFlags::count));
}

namespace {

// A start within this many ms of a known one is the same stream, or the same file's span going on.
constexpr std::int64_t k_same_span_ms = 5000;

// The id picks out the exact row to extend, and the start decides whether the observation belongs
// to it.
struct OpenRun {
  std::int64_t id = 0;
  std::int64_t wall_start = 0;
};
constexpr auto sqlite_row(const OpenRun*) {
  return sqlite::row<OpenRun>("OpenRun", sqlite::column("id", &OpenRun::id),
                              sqlite::column("wall_start", &OpenRun::wall_start));
}

struct RunStart {
  std::int64_t wall_start = 0;
};
constexpr auto sqlite_row(const RunStart*) {
  return sqlite::row<RunStart>("RunStart", sqlite::column("wall_start", &RunStart::wall_start));
}

}  // namespace

// Only the newest open run is a candidate for extension. The stored start never moves, so small
// drifts in the reported start can't add up.
base::Status note_stream_run(sqlite::Db& db, std::int64_t start, std::int64_t end) {
  MONTARO_TRY(auto open_run,
              sqlite::query_row<OpenRun>(
                  db, "SELECT id, wall_start FROM stream_runs WHERE open = 1 ORDER BY id DESC LIMIT 1"));
  // With a stored start of 100000, a start of 95000 or 105000 extends the run, while 105001 begins
  // a new one.
  if (open_run && std::llabs(open_run->wall_start - start) <= k_same_span_ms) {
    return db.run("UPDATE stream_runs SET wall_end = ?2 WHERE id = ?1", open_run->id, end);
  }
  // MIN leaves a run that ended earlier with its own end: at start 5000, a run ending at 9000 is
  // cut to 5000, but an open one ending at 3000 is only closed.
  MONTARO_TRY_VOID(db.run(
      "UPDATE stream_runs SET open = 0, wall_end = MIN(wall_end, ?1) WHERE open = 1 OR wall_end > ?1",
      start));
  MONTARO_TRY_VOID(db.run(
      "UPDATE rec_files SET wall_end = ?1 WHERE vod = 1 AND wall_start < ?1 AND wall_end > ?1",
      start));
  // `open` isn't listed, so the new run counts as open through the column's default.
  return db.run("INSERT INTO stream_runs (wall_start, wall_end) VALUES (?1, ?2)", start, end);
}

base::Status note_rec_file(sqlite::Db& db, std::string_view file, std::int64_t start,
                           std::int64_t end) {
  // SQLite evaluates both CASE expressions against the old row, so the second still sees the old
  // `wall_end`. With [10000, 20000] stored, a start of 25000 only grows the end, and 25001
  // replaces the whole span. The 5000 repeats k_same_span_ms and has to change with it.
  MONTARO_TRY_VOID(db.run(
      "INSERT INTO rec_files (file, wall_start, wall_end) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(file) DO UPDATE SET\n"
      "wall_start = CASE WHEN excluded.wall_start > wall_end + 5000 THEN excluded.wall_start ELSE "
      "wall_start END,\n"
      "wall_end = CASE WHEN excluded.wall_start > wall_end + 5000 THEN excluded.wall_end ELSE "
      "MAX(wall_end, excluded.wall_end) END",
      file, start, end));
  // The upsert may have kept an earlier start than the one passed in, and the others must be cut
  // at the start that is really stored.
  MONTARO_TRY(auto stored, sqlite::query_row<RunStart>(
                               db, "SELECT wall_start FROM rec_files WHERE file = ?1", file));
  if (!stored) return {};  // only a trigger or another connection could have taken it away
  return db.run(
      "UPDATE rec_files SET wall_end = ?2 WHERE file != ?1 AND vod = 0 AND wall_start < ?2 AND "
      "wall_end > ?2",
      file, stored->wall_start);
}

base::Status close_stream_runs(sqlite::Db& db, std::int64_t now) {
  return db.run("UPDATE stream_runs SET wall_end = MAX(wall_end, ?1), open = 0 WHERE open = 1",
                now);
}

// Flags are tied to a run by its exact start value, not by id, so changing a stored `wall_start`
// would detach them. The inner join drops runs without flags.
base::Result<std::vector<StreamRunSummary>> stream_runs_summary(sqlite::Db& db) {
  return sqlite::query_rows<StreamRunSummary>(
      db,
      "SELECT r.wall_start, r.wall_end, r.open, r.video, COUNT(f.id), SUM(CASE WHEN f.note_id IS "
      "NULL THEN 1 ELSE 0 END)\n"
      "FROM stream_runs r JOIN obs_flags f ON f.stream_start = r.wall_start\n"
      "GROUP BY r.id ORDER BY r.wall_start DESC LIMIT 30");
}

base::Result<std::vector<RecFile>> load_rec_files(sqlite::Db& db) {
  return sqlite::query_rows<RecFile>(
      db, "SELECT file, wall_start, wall_end FROM rec_files ORDER BY wall_start");
}

// No open run is a success holding an empty optional; only a database failure is an error.
base::Result<std::optional<std::int64_t>> newest_open_run_start(sqlite::Db& db) {
  MONTARO_TRY(auto run,
              sqlite::query_row<RunStart>(
                  db, "SELECT wall_start FROM stream_runs WHERE open = 1 ORDER BY id DESC LIMIT 1"));
  if (!run) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(run->wall_start);
}

base::Result<std::vector<ObsFlag>> query_obs_flags(sqlite::Statement& statement) {
  return sqlite::read_rows<ObsFlag>(statement);
}

// NULL and '' files fall into one group. Flags with a stream but no file are left out, and groups
// come in the order of their oldest waiting flag.
base::Result<std::vector<WaitingFlags>> waiting_flags(sqlite::Db& db) {
  return sqlite::query_rows<WaitingFlags>(
      db,
      "SELECT COALESCE(file, ''), COUNT(*) FROM obs_flags WHERE note_id IS NULL AND NOT "
      "(stream_start IS NOT NULL AND file IS NULL) GROUP BY COALESCE(file, '') ORDER BY MIN(id)");
}

}  // namespace montaro::obs
