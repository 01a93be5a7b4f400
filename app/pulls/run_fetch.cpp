/*
 * Carries one running download from its start to its recorded outcome. `run_fetch` picks a work
 * folder, runs the blocking fetch on the blocking pool and, when it ends, removes the download's
 * entry from the running records. A cancel while quitting queues the row again, another failure
 * goes to `pull_failed`, and a success goes to `finish_pull`. The database lock is taken in short
 * blocks that close before the next `co_await`, so it is not held while the coroutine is
 * suspended.
 */
#include "app/pulls/run_fetch.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <memory>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "app/core/app.hpp"
#include "app/core/downloads.hpp"
#include "app/places/downloads_root.hpp"
#include "app/pulls/detail/entries.hpp"
#include "app/pulls/pull_events.hpp"
#include "app/pulls/pull_failed.hpp"
#include "app/pulls/pull_run.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_texts.hpp"
#include "app/shares/shared_paths.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/fetch.hpp"
#include "engine/transfer_engine.hpp"
#include "json/records.hpp"

namespace montaro::pulls {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using detail::exists_as_entry;

// A folder made with all its parents; the failure keeps the system's errno.
base::Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return {};
  return base::fail(base::errno_error(fmt::format("create {}", folder.string()), ec.value()));
}

asio::awaitable<void> remove_running(core::App& app, std::int64_t id) {
  auto remove = [id](core::DownloadRecords& records) { records.running.erase(core::PullId{id}); };
  co_await app.downloads().run(std::move(remove));
}

// Every download is being stopped for the program to quit.
asio::awaitable<bool> quitting(core::App& app) {
  auto read = [](core::DownloadRecords& records) { return records.stopping; };
  co_return co_await app.downloads().run(std::move(read));
}

}  // namespace

fs::path choose_work_folder(std::string_view dest, std::int64_t id, const fs::path& data_folder,
                            const std::vector<platform::DriveInfo>& drives) {
  fs::path partial = pull_partial_path(dest, id);
  // A folder left by an earlier attempt wins over the rule for a new one, so a retry goes on with
  // the data it has. For a destination on a listed drive, a working folder that exists is still
  // chosen before a partial folder that doesn't.
  if (exists_as_entry(partial)) return partial;
  fs::path working = pull_working_path(data_folder, id);
  if (exists_as_entry(working)) return working;
  if (places::drive_of(fs::path(dest), drives)) return partial;
  return working;
}

std::string relay_duration_text(double secs) {
  double rounded = std::round(secs);
  // Written as a negated comparison so that NaN becomes 0 as well as a negative: converting either
  // to an unsigned integer would be undefined.
  if (!(rounded > 0)) rounded = 0;
  const auto s = static_cast<std::uint64_t>(rounded);
  // The split works on the rounded value, so the units never show 60: 59.6 becomes 60 and reads "1
  // min 0 s", and 3599.5 becomes 3600 and reads "1 h 0 min". From an hour up the odd seconds are
  // dropped, as in 7322, "2 h 2 min".
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} h {} min", s / 3600, (s % 3600) / 60);
}

base::Result<engine::blobs::FetchReport> fetch_files(core::AppState& state, const FetchCall& call) {
  // The ticket and the destination are checked before a folder is made, so a bad request leaves
  // nothing on the disk.
  auto ticket = engine::blobs::parse_ticket(call.ticket);
  if (!ticket) return base::fail(engine::blobs::invalid_ticket_error(ticket.error().full_text()));
  if (call.destination.empty()) return base::fail("the destination folder is empty");
  std::error_code ec;
  fs::path destination = fs::absolute(call.destination, ec);
  if (ec) return base::fail(base::errno_error("the destination folder", ec.value()));
  MONTARO_TRY_VOID(make_folder(destination));
  MONTARO_TRY_VOID(make_folder(call.work_folder));
  MONTARO_TRY(auto engine, state.engine());
  auto* transfer = engine->transfer();
  if (transfer == nullptr || !transfer->endpoint())
    return base::fail(std::string(core::k_engine_starting));
  engine::FetchInputs inputs;
  inputs.chosen = call.chosen;
  inputs.expected = call.expected;
  inputs.cancel = call.stop.get();
  inputs.on_event = call.report;
  return engine::fetch_with_store(call.work_folder, *transfer->endpoint(), *ticket, destination,
                                  std::move(inputs));
}

base::Status finish_pull(sqlite::Db& db, std::int64_t id, const engine::blobs::FetchReport& summary,
                         const std::set<std::string>& own_paths, std::int64_t now) {
  MONTARO_TRY(auto transaction,
              sqlite::Transaction::begin(db, sqlite::Transaction::Lock::immediate));
  // The own paths leave the stored map first, because the insert into `received` below reads that
  // column again. With {"a.mov":"s1","Day 1/b.wav":"s2"} and "Day 1/b.wav" in `own_paths`,
  // {"a.mov":"s1"} is stored and one row is received. A NULL or unreadable map is left as it
  // stands.
  if (!own_paths.empty()) {
    MONTARO_TRY(auto read, db.query("SELECT expected_sha256 FROM pulls WHERE id = ?1", id));
    MONTARO_TRY(auto found, read.step());
    std::optional<HashMap> map;
    if (found) {
      if (auto text = read.column_text(0)) {
        if (auto read_map = json::read_text<HashMap>(*text)) map = std::move(*read_map);
      }
    }
    if (map) {
      std::erase_if(*map, [&](const auto& member) { return own_paths.contains(member.first); });
      if (auto st = db.run("UPDATE pulls SET expected_sha256 = ?2 WHERE id = ?1", id,
                           hash_map_json(*map));
          !st)
        return st;
    }
  }
  const bool verified = summary.verify.mismatched.empty() && summary.verify.missing.empty();
  if (auto st = db.run("UPDATE pulls SET status = 'done', error = NULL, updated_at = ?2, files = "
                       "?3, bytes = ?4, "
                       "already_local = ?5,\n         payload_bytes = ?6, secs = ?7, route = ?8, "
                       "verified_ok = ?9 "
                       "WHERE id = ?1",
                       id, now, static_cast<std::int64_t>(summary.files),
                       static_cast<std::int64_t>(summary.bytes_requested),
                       static_cast<std::int64_t>(summary.already_local),
                       static_cast<std::int64_t>(summary.payload_bytes), summary.secs,
                       std::string(engine::blobs::route_text(summary.route)), verified ? 1 : 0);
      !st)
    return st;
  // `json_each` gives one row for each path in the map, with the path as key and its SHA-256 as
  // value. A row without a workspace or `doc_id`, such as a bare ticket's, selects nothing, and
  // the statement still succeeds.
  if (auto st = db.run(
          "INSERT OR REPLACE INTO received (workspace_id, doc_id, path, sha256)\n         SELECT "
          "p.workspace_id, p.doc_id, e.key, e.value FROM pulls p, json_each(p.expected_sha256) e\n"
          "         WHERE p.id = ?1 AND p.workspace_id IS NOT NULL AND p.doc_id IS NOT NULL AND "
          "p.expected_sha256 IS NOT NULL",
          id);
      !st)
    return st;
  return transaction.commit();
}

asio::awaitable<void> run_fetch(core::App& app, FetchRequest request, PullHooks hooks) {
  auto state = app.state();
  if (!state) co_return;
  const std::int64_t id = request.id;
  const std::string dest = request.dest;

  FetchCall call;
  call.ticket = request.ticket;
  call.destination = fs::path(dest);
  call.work_folder = choose_work_folder(dest, id, state->data_folder(), platform::fixed_drives());
  call.chosen = request.chosen;
  call.expected = request.expected;
  call.stop = request.stop;
  // "done" reaches the page only once the SHA-256 check has passed: the engine reports it before
  // the mismatches become the error.
  auto held_done = std::make_shared<std::optional<engine::blobs::FetchEvent>>();
  runtime::Timers& timers = hooks.timing.timers != nullptr ? *hooks.timing.timers : app.timers();
  auto watch =
      std::make_shared<ProgressWatch>(*state, id, timers.make(), hooks.timing.progress_quiet);
  call.report = [watch, held_done](const engine::blobs::FetchEvent& event) {
    if (std::holds_alternative<engine::blobs::event::Done>(event)) {
      *held_done = event;
      return;
    }
    watch->report(event);
  };

  // Starts as a failure: when no engine is running the fetch is skipped and this error takes the
  // ordinary failure path.
  base::Result<engine::blobs::FetchReport> result =
      base::fail(std::string(core::k_engine_starting));
  if (state->engine_if_running()) {
    // Capturing `call` and `hooks` by reference works because the coroutine waits for the fetch,
    // and its frame keeps both alive meanwhile.
    auto fetch = [state, &call, &hooks] {
      return hooks.fetch ? hooks.fetch(*state, call) : fetch_files(*state, call);
    };
    result = co_await runtime::spawn_blocking(app.runtime(), std::move(fetch));
  }
  // A stop, or a finished transfer, says no more; a broken one tells the page its bytes stopped.
  if (result || failure_kind(result.error()) == FailureKind::cancelled)
    watch->stop();
  else
    watch->settle();
  if (result && *held_done) pull_event_payload(*state, id, **held_done);
  state->download_progress().lock()->erase(core::PullId{id});

  // A pause ends in the same cancelled error, so the stopping flag decides which of the two this
  // is; it is read only after a cancel.
  if (!result && failure_kind(result.error()) == FailureKind::cancelled && co_await quitting(app)) {
    {
      auto lock = state->lock_database();
      (void)requeue_pull(lock->db, id, *hooks.timing.clock);
    }
    // Erased after the row is queued, so code that finds the entry gone also finds the row back in
    // the queue.
    co_await remove_running(app, id);
    co_return;
  }
  co_await remove_running(app, id);

  if (!result) {
    co_await pull_failed(app, id, request.attempt, std::move(result).error(), hooks);
    emit_pulls_changed(*state);
    co_return;
  }

  const engine::blobs::FetchReport summary = std::move(*result);
  remove_partial_later(app, id, dest);
  auto own_paths = co_await shares::shared_paths_among(app, dest, summary.skipped);

  bool finished = false;
  {
    auto lock = state->lock_database();
    // `finish_pull` and the fallback share one hold of the lock, so no other holder sees the row
    // between the refused finish and its return to the queue.
    finished =
        static_cast<bool>(finish_pull(lock->db, id, summary, own_paths, unix_now(hooks.timing)));
    // Not done after all: queued again, so the next start finds the placed files and checks them.
    if (!finished) (void)requeue_pull(lock->db, id, *hooks.timing.clock);
  }
  if (!finished) {
    emit_pulls_changed(*state);
    co_return;
  }

  if (summary.direct_after_secs) {
    auto note = fmt::format("Started through a relay and went p2p after {}.",
                            relay_duration_text(*summary.direct_after_secs));
    auto lock = state->lock_database();
    (void)set_pull_note(lock->db, id, note);
  }
  PullLabel label;
  {
    auto lock = state->lock_database();
    if (auto read = pull_label(lock->db, id)) label = std::move(*read);
  }
  // The entry names what this download brought, not the size of the whole folder: a folder the
  // receiver had whole already was checked, not downloaded.
  const std::uint64_t arrived = summary.bytes_requested > summary.already_local
                                    ? summary.bytes_requested - summary.already_local
                                    : 0;
  // Both counts are unsigned, so `arrived` is held at 0 where the plain difference would wrap.
  // With 8,400,000 bytes requested and 8,000,000 here already it is 400,000, which the entry shows
  // as "400.0 KB".
  if (arrived == 0) {
    write_activity(
        hooks, *state, "checked",
        fmt::format("Checked {}: every file was here already, each verified", label.label),
        label.workspace, label.project);
  } else {
    write_activity(
        hooks, *state, "pulled",
        fmt::format("Downloaded {}: {}{}, every file verified", label.label,
                    shares::size_text(arrived),
                    summary.route == engine::blobs::Route::relay ? ", slower route" : ""),
        label.workspace, label.project);
  }
  // Sent last, so a page that reads the rows again on this event finds the note and the entry too.
  emit_pulls_changed(*state);
}

}  // namespace montaro::pulls
