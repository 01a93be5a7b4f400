/*
 * Ties a video file to a known stream run. set_stream_video takes the path from its argument or
 * the dialog, checks the file and that the run isn't live, then has store_video change the run,
 * its recording row and its flags in one transaction. Only after that does it start the
 * flag-to-note step, announce the change and answer with a sentence. The database lock is held in
 * short blocks, and none of them spans a co_await.
 */
#include "app/obs/stream_video.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/database.hpp"
#include "app/core/window_shell.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/obs/flag_words.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "app/obs/share_for_file.hpp"
#include "app/obs/stream_list.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/clock.hpp"
#include "sqlite/db_error.hpp"
#include "sqlite/row.hpp"

namespace montaro::obs {

namespace {

using StreamVideoReply = base::Expected<std::optional<std::string>, std::string>;

base::Failure<std::string> refuse_video(std::string text) { return {std::move(text)}; }
base::Failure<std::string> refuse_video(const base::Error& error) {
  return {base::error_text(error)};
}

constexpr std::string_view k_file_missing = "That file isn't there.";
constexpr std::string_view k_still_live =
    "This stream is still live. Choose its video once it has ended and you've downloaded it.";
constexpr std::string_view k_unknown_stream = "That stream isn't known on this PC.";

// Waits for the user, so it is run through spawn_blocking rather than on the coroutine's own
// thread. A thrown std::exception comes back as a failed result, while a dismissed dialog is a
// success holding no path.
base::Result<std::optional<std::string>> ask_for_video(core::App& app) {
  try {
    auto owner = app.shell().window("main");
    return app.shell().pick_open_file(owner.get(),
                                      {"Video", "mp4", {"mkv", "mov", "flv", "ts", "m4v", "webm"}});
  } catch (const std::exception& fault) {
    return base::fail(std::string("the dialog failed: ") + fault.what());
  }
}

// Only an existing regular file (links followed) at a normalised absolute path.
bool video_file_there(const std::string& file) {
  if (!is_clean_absolute_path(file)) return false;
  std::error_code error;
  // This overload reports a failed lookup through `error` instead of throwing, so a path that
  // can't be examined counts as missing.
  return std::filesystem::is_regular_file(std::filesystem::path(file), error) && !error;
}

// Bytes outside A to Z pass unchanged, so names that differ in the case of an accented letter
// count as different.
char lower_ascii_letter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A video chosen again with other letter case is the same choice: its row is not deleted.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii_letter(a[i]) != lower_ascii_letter(b[i])) return false;
  }
  return true;
}

struct RunEndRow {
  std::int64_t wall_end = 0;
};
// The pointer parameter only selects the overload for the row type; its value is never used.
constexpr auto sqlite_row(const RunEndRow*) {
  return sqlite::row<RunEndRow>("RunEndRow", sqlite::column("wall_end", &RunEndRow::wall_end));
}

struct RunVideoRow {
  std::optional<std::string> video;
};
constexpr auto sqlite_row(const RunVideoRow*) {
  return sqlite::row<RunVideoRow>("RunVideoRow", sqlite::column("video", &RunVideoRow::video));
}

// Moves the run's waiting flags onto the video inside one transaction; the number moved.
base::Result<std::uint32_t> store_video(sqlite::Db& db, std::int64_t start, const std::string& file,
                                        std::int64_t end) {
  MONTARO_TRY(auto transaction, sqlite::Transaction::begin(db));
  // Read before the update of stream_runs below overwrites it.
  MONTARO_TRY(auto previous, sqlite::query_row<RunVideoRow>(
                                 db, "SELECT video FROM stream_runs WHERE wall_start = ?1", start));
  // Going from "/v/a.mkv" to "/v/b.mkv" deletes the row of a.mkv; going to "/v/A.mkv" doesn't. The
  // `vod = 1` condition spares a row that isn't marked as a stream's video.
  if (previous && previous->video && !same_ignoring_ascii_case(*previous->video, file)) {
    MONTARO_TRY_VOID(db.run("DELETE FROM rec_files WHERE file = ?1 AND vod = 1", *previous->video));
  }
  // A file that already has a row takes on this run's span instead of failing on the unique name.
  MONTARO_TRY_VOID(
      db.run("INSERT INTO rec_files (file, wall_start, wall_end, vod) VALUES (?1, ?2, ?3, 1)\n"
             "ON CONFLICT(file) DO UPDATE SET wall_start = excluded.wall_start, wall_end = "
             "excluded.wall_end, vod = 1",
             file, start, end));
  MONTARO_TRY_VOID(db.run("UPDATE stream_runs SET video = ?2 WHERE wall_start = ?1", start, file));
  // Flags that already have a file and no note change only their file and keep their offset. This
  // must come before the update of flags without a file: those would match here once filed and be
  // counted twice.
  MONTARO_TRY_VOID(db.run(
      "UPDATE obs_flags SET file = ?2 WHERE stream_start = ?1 AND note_id IS NULL AND file IS NOT "
      "NULL",
      start, file));
  // The count covers only the latest statement, so it is taken before the next update runs. With 2
  // flags refiled and 3 newly filed, the result is 5.
  const std::int64_t refiled = db.changes();
  // The video's first frame is the stream's start, so a flag's offset needs no shift.
  constexpr std::int64_t k_video_offset_ms = 0;
  // With a zero offset this only lifts negative times: -40 becomes 0 and 5000 stays 5000.
  MONTARO_TRY_VOID(db.run(
      "UPDATE obs_flags SET file = ?2, at_ms = MAX(0, at_ms - ?3) WHERE stream_start = ?1 AND "
      "note_id IS NULL AND file IS NULL",
      start, file, k_video_offset_ms));
  const std::int64_t filed = db.changes();
  MONTARO_TRY_VOID(transaction.commit());
  return static_cast<std::uint32_t>(refiled + filed);
}

}  // namespace

std::string stream_video_answer(std::string_view file, std::uint32_t moved, bool shared) {
  const std::string flags = flag_count_phrase(moved);
  const std::string name = recording_name(file);
  // `shared` changes only the wording; the flags were put on the file in either case.
  if (shared) return flags + " going on " + name + ", and any Twitch clips from that stream.";
  return "Chosen. " + name +
         " isn't in a folder you share yet: share its folder in a project and the " + flags +
         " will be added.";
}

// `app` is held by reference across suspensions, so it must outlive the coroutine; `file` is taken
// by value, so the coroutine owns it.
boost::asio::awaitable<StreamVideoReply> set_stream_video(core::App& app, std::int64_t start,
                                                          std::optional<std::string> file) {
  auto state = app.state();
  if (!state) co_return refuse_video(std::string("Montaro is still starting."));
  if (!file) {
    auto ask = [&app] { return ask_for_video(app); };
    auto chosen = co_await runtime::spawn_blocking(app.runtime(), std::move(ask));
    if (!chosen) co_return refuse_video(chosen.error());
    // Dismissing the dialog is no failure, and nothing has been changed by this point.
    if (!*chosen) co_return std::optional<std::string>();
    file = std::move(**chosen);
  }
  if (!video_file_there(*file)) co_return refuse_video(std::string(k_file_missing));

  {
    base::Result<std::vector<StreamRunSummary>> runs = std::vector<StreamRunSummary>();
    {
      auto connection = state->lock_database();
      runs = stream_runs_summary(connection->db);
    }
    if (!runs) co_return refuse_video(runs.error());
    const std::int64_t now = base::unix_ms(state->services().clock);
    // A start that matches no listed run passes this loop; the wall_end query below refuses it if
    // the table doesn't have it either.
    for (const auto& run : *runs) {
      if (run.start_ms == start && run_is_live(run, now))
        co_return refuse_video(std::string(k_still_live));
    }
  }

  base::Result<std::uint32_t> moved = std::uint32_t{0};
  {
    // One lock covers both reading the run's end and storing the video, so no other holder of the
    // lock can change the run in between.
    auto connection = state->lock_database();
    auto end = sqlite::query_row<RunEndRow>(
        connection->db, "SELECT wall_end FROM stream_runs WHERE wall_start = ?1", start);
    if (!end) co_return refuse_video(end.error());
    // The query succeeded but found no row, which is told apart from the database failure above.
    if (!*end) co_return refuse_video(std::string(k_unknown_stream));
    moved = store_video(connection->db, start, *file, (*end)->wall_end);
  }
  if (!moved) co_return refuse_video(moved.error());

  const bool shared = share_for_file(*state, *file).has_value();
  (void)co_await flags_to_notes(app);
  // Sent whatever the note step returned, since the video is already committed.
  emit_obs_changed(state->events());
  co_return std::optional<std::string>(stream_video_answer(*file, *moved, shared));
}

}  // namespace montaro::obs
