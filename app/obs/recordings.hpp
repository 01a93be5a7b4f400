#pragma once
// Which local video file covers which span of wall-clock time (`rec_files`: OBS recordings and
// downloaded stream videos) and when each stream ran (`stream_runs`), with the rules that feed
// them from what OBS reports; and the saved flags (`obs_flags`) as rows. Every time here is Unix
// milliseconds. Each function takes the locked connection, does no locking of its own, opens no
// transaction, and returns the database's error unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::obs {

struct RecFile {
  std::string file;
  std::int64_t wall_start = 0;
  std::int64_t wall_end = 0;
  bool operator==(const RecFile&) const = default;
};

struct StreamRunSummary {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool live = false;  // as read: the run's `open` flag
  std::uint32_t flags = 0;
  std::uint32_t flags_waiting = 0;
  std::optional<std::string> video;
  bool video_shared = false;  // false as read
  bool operator==(const StreamRunSummary&) const = default;
};

// One row of `obs_flags`.
struct ObsFlag {
  std::int64_t id = 0;
  std::optional<std::string> file;
  std::int64_t at_ms = 0;
  std::int64_t created = 0;  // Unix seconds
  std::string label;         // "Flagged while recording" for rows older than labels
  std::string color;         // "Red" likewise
  std::optional<std::string> note_id;
  std::optional<std::int64_t> stream_start;
  bool operator==(const ObsFlag&) const = default;
};

// The column list every reader of whole flag rows selects, in front of its own FROM clause.
inline constexpr std::string_view k_obs_flag_columns =
    "id, file, at_ms, created, COALESCE(label, 'Flagged while recording'), COALESCE(color, "
    "'Red'), note_id, stream_start";

// Flags waiting to become notes, counted per file ("" for flags with neither file nor stream).
struct WaitingFlags {
  std::string file;
  std::uint32_t count = 0;
  bool operator==(const WaitingFlags&) const = default;
};

// An observation of a running stream: extends the open run whose start is within 5000 ms of
// `start`, else closes and cuts older runs (and stream videos) at `start` and opens a new one.
base::Status note_stream_run(sqlite::Db& db, std::int64_t start, std::int64_t end);
// An observation of a recording file's span; cuts every other recording that spans its start.
base::Status note_rec_file(sqlite::Db& db, std::string_view file, std::int64_t start,
                           std::int64_t end);
// Closes every open run, moving its end forward to `now` (never back).
base::Status close_stream_runs(sqlite::Db& db, std::int64_t now);
// The 30 latest-starting runs that have flags, newest first.
base::Result<std::vector<StreamRunSummary>> stream_runs_summary(sqlite::Db& db);
// Every recording and stream video, by ascending start.
base::Result<std::vector<RecFile>> load_rec_files(sqlite::Db& db);
// The start of the newest open run, none when no run is open.
base::Result<std::optional<std::int64_t>> newest_open_run_start(sqlite::Db& db);

// The rows of a statement that selects k_obs_flag_columns, in its order; the first bad row fails.
base::Result<std::vector<ObsFlag>> query_obs_flags(sqlite::Statement& statement);
base::Result<std::vector<WaitingFlags>> waiting_flags(sqlite::Db& db);

}  // namespace montaro::obs
