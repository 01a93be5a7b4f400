/*
 * Takes one row to a spawned fetch, or to a waiting or failed state. A row with no stored source
 * goes straight to the running update with the ticket it has; one with a source first reads its
 * announcement on a blocking thread, refreshes ticket and maps, and moves known older copies away.
 * The database lock is taken in short scopes that end before each suspension and before each
 * change event, so neither runs under it. Early exits leave the attempt count alone; only the
 * running update raises it.
 */
#include "app/pulls/begin_pull.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/downloads.hpp"
#include "app/core/user_error.hpp"
#include "app/pulls/older_copies.hpp"
#include "app/pulls/pull_events.hpp"
#include "app/pulls/pull_failed.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/pulls/pull_run.hpp"
#include "app/pulls/run_fetch.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/request_error.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::pulls {

namespace asio = boost::asio;

namespace {

using Announcement = base::Result<std::optional<shares::ShareAnnouncement>>;

// A path can have been held in several versions, so each path keeps a set; the same hash coming
// from both sources counts once.
void add_pair(KnownVersions& known, std::string path, std::string sha256) {
  known[std::move(path)].insert(std::move(sha256));
}

// Fills `known` as it goes, so a failure halfway leaves part of the answer in it; the caller has
// to discard it then.
base::Status read_known(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                        std::int64_t id, KnownVersions& known) {
  MONTARO_TRY(
      auto maps,
      db.query(
          "SELECT expected_sha256 FROM pulls WHERE workspace_id = ?1 AND doc_id = ?2 AND id <> ?3 "
          "AND status = 'done' AND expected_sha256 IS NOT NULL",
          workspace, doc_id, id));
  while (true) {
    MONTARO_TRY(auto more, maps.step());
    if (!more) break;
    auto text = maps.column_text(0);
    // An unreadable map costs only that one download's versions: the row is skipped and the loop
    // goes on.
    if (!text) continue;
    auto map = json::read_text<HashMap>(*text);
    if (!map) continue;
    for (auto& [path, sha256] : *map) add_pair(known, path, sha256);
  }
  MONTARO_TRY(auto received,
              db.query("SELECT path, sha256 FROM received WHERE workspace_id = ?1 AND doc_id = ?2",
                       workspace, doc_id));
  while (true) {
    MONTARO_TRY(auto more, received.step());
    if (!more) break;
    // Unlike the maps above, a received row that can't be read ends the whole reading with its
    // error.
    MONTARO_TRY(auto path, received.column_text(0));
    MONTARO_TRY(auto sha256, received.column_text(1));
    add_pair(known, std::move(path), std::move(sha256));
  }
  return {};
}

}  // namespace

KnownVersions known_versions(sqlite::Db& db, std::int64_t workspace, std::string_view doc_id,
                             std::int64_t id) {
  KnownVersions known;
  // A partly filled map is dropped here, so callers get either the full answer or nothing.
  if (!read_known(db, workspace, doc_id, id, known)) return {};
  return known;
}

asio::awaitable<void> begin_pull(core::App& app, core::PullRow row, PullHooks hooks) {
  auto state = app.state();
  if (!state) co_return;
  const std::int64_t id = row.id;
  // Refers into `hooks`, which lives in the coroutine's frame, so it stays valid across
  // suspensions but must not be used after `hooks` is moved into the fetch at the end.
  const auto& timing = hooks.timing;
  std::string ticket = row.ticket;
  std::optional<HashMap> expected;

  std::optional<PullSource> source;
  {
    auto lock = state->lock_database();
    if (auto read = pull_source(lock->db, id)) source = std::move(*read);
  }
  if (source) {
    // Capturing `hooks` by reference works because this coroutine stays suspended, with its frame
    // alive, until the blocking read has finished.
    auto read = [&hooks, state, source]() -> Announcement {
      return read_announcement(hooks, *state, source->workspace, source->doc_id);
    };
    Announcement found = co_await runtime::spawn_blocking(app.runtime(), std::move(read));
    if (!found) {
      // The code has to be looked at before the next line moves the error away.
      const bool signed_out = found.error().code() == server::RequestError::signed_out;
      const std::string text = core::user_error(*state, std::move(found).error());
      const std::string reason = signed_out ? text : std::string(k_server_unreachable);
      // The delay is that of the attempt now due: a row with 0 attempts gets the first delay. The
      // row's own count isn't raised, as no fetch was started.
      const RetryDelay delay = retry_delay(timing, row.attempts + 1);
      {
        auto lock = state->lock_database();
        (void)set_pull_waiting(lock->db, id, unix_now(timing) + delay.secs,
                               reason + retry_suffix(delay), *timing.clock);
        (void)set_pull_detail(lock->db, id, base::redact_addresses(text));
      }
      emit_pulls_changed(*state);
      co_return;
    }
    // The reading worked but holds no announcement: the folder is gone. That is final, unlike the
    // failed reading above, which is tried again.
    if (!*found) {
      {
        auto lock = state->lock_database();
        (void)set_pull_status(lock->db, id, "failed", std::string(k_folder_gone), *timing.clock);
      }
      emit_pulls_changed(*state);
      co_return;
    }
    const shares::ShareAnnouncement& announcement = **found;
    // Only a download of chosen files can miss some; without a choice, whatever the catalog lists
    // now is taken.
    if (row.paths) {
      std::set<std::string, std::less<>> listed;
      for (const auto& item : announcement.catalog) listed.insert(item.path);
      auto missing = missing_chosen_paths(*row.paths, listed);
      if (!missing.empty()) {
        {
          // The wait is a flat 30 seconds and doesn't grow with the attempts, since the service
          // did answer.
          auto lock = state->lock_database();
          (void)set_pull_waiting(
              lock->db, id, unix_now(timing) + 30,
              fmt::format("Waiting for {} on the other PC: still being written or changed (or "
                          "removed).",
                          name_list(missing)),
              *timing.clock);
        }
        emit_pulls_changed(*state);
        co_return;
      }
    }
    // Compares with the map read at the start, as the row's stored map is replaced below.
    const auto changed = changed_paths(source->expected, announcement.catalog);
    ticket = announcement.ticket;
    ExpectedMaps maps = expected_maps(announcement.catalog, row.paths);
    KnownVersions known;
    {
      auto lock = state->lock_database();
      if (!changed.empty()) {
        (void)set_pull_note(lock->db, id,
                            fmt::format("{} changed on the other PC after you chose it; the "
                                        "current version is downloaded.",
                                        name_list(changed)));
      }
      (void)lock->db.run("UPDATE pulls SET ticket = ?2 WHERE id = ?1", id, ticket);
      (void)set_pull_source(lock->db, id, source->workspace, source->doc_id, maps.blake3,
                            announcement.project, maps.sha256);
      // This row already carries the new maps by now; passing its id keeps the versions about to
      // arrive from counting as ones held before.
      known = known_versions(lock->db, source->workspace, source->doc_id, id);
    }
    expected = maps.blake3;

    // Marked mutable so that the two maps can be moved on into the call; the closure runs once.
    auto aside = [dest = row.dest, versions = maps.sha256, known = std::move(known),
                  &timing]() mutable {
      return set_older_copies_aside(dest, std::move(versions), std::move(known), *timing.clock);
    };
    std::optional<std::string> failure;
    std::optional<std::string> note;
    // An error result and a thrown exception both end as a text in `failure`, so one block below
    // writes the row and stops before the fetch could touch the folder.
    try {
      auto result = co_await runtime::spawn_blocking(app.runtime(), std::move(aside));
      if (!result) {
        failure = fmt::format(
            "Couldn't set the older copy aside for the newer version: {}. Nothing was "
            "overwritten.",
            base::error_text(result.error()));
      } else if (*result) {
        note = fmt::format("Newer version of {}. Your older copy was set aside in {}.",
                           name_list((*result)->moved), (*result)->folder);
      }
    } catch (const std::exception& e) {
      failure = fmt::format("Setting the older copies aside stopped: {}", e.what());
    }
    if (failure) {
      {
        auto lock = state->lock_database();
        (void)set_pull_status(lock->db, id, "failed", failure, *timing.clock);
      }
      emit_pulls_changed(*state);
      co_return;
    }
    // Written after the note on changed files and takes its place when copies were moved.
    if (note) {
      auto lock = state->lock_database();
      (void)set_pull_note(lock->db, id, *note);
    }
  }

  {
    // `row` still holds the count from before this update, which is why the request below adds 1
    // again to name the same attempt.
    auto lock = state->lock_database();
    (void)lock->db.run(
        "UPDATE pulls SET status = 'running', attempts = attempts + 1, updated_at = ?2 WHERE id = "
        "?1",
        id, unix_now(timing));
  }
  emit_pulls_changed(*state);

  // One flag shared by the registry and the fetch. It is registered before the fetch is spawned,
  // so a running fetch can already be found there, and `add` keeps its own pointer when `stop` is
  // moved into the request.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto add = [id, stop](core::DownloadRecords& records) {
    records.running[core::PullId{id}] = stop;
  };
  co_await app.downloads().run(std::move(add));
  FetchRequest request{id,
                       std::move(ticket),
                       row.dest,
                       row.paths,
                       std::move(expected),
                       row.attempts + 1,
                       std::move(stop)};
  // The strand keeps the fetch task's own steps from running at the same time on several threads.
  // Being detached, it reports to no one here.
  auto strand = asio::make_strand(runtime::io_context(app.runtime()));
  asio::co_spawn(strand, run_fetch(app, std::move(request), std::move(hooks)), asio::detached);
}

}  // namespace montaro::pulls
