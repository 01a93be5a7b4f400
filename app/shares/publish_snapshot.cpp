/*
 * Carries a share through one publish as a coroutine that alternates short turns on the share
 * table with blocking work run elsewhere. The turns are the lambdas `start`, `settle` and
 * `finish`; between them run the question about added files and the engine's scan. No reference to
 * an entry outlives its turn: each turn looks the id up again, and what later steps need is copied
 * into locals. Thumbnails, announcement and activity entry follow only after `finish` has recorded
 * a snapshot.
 */
#include "app/shares/publish_snapshot.hpp"

#include <filesystem>
#include <mutex>
#include <stop_token>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/publish_entry.hpp"
#include "app/shares/record_publish.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/thumbnails.hpp"
#include "base/unicode.hpp"
#include "engine/publish.hpp"

namespace montaro::shares {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto k_settle = 30s;
// Applies only to a publish that isn't forced; a forced one hands the engine no budget at all.
constexpr auto k_hashing_budget = 300s;
// With the loop's 5 quiet seconds, an automatic share that can't tell its files is tried again
// about 30 seconds later.
constexpr auto k_postpone = 25s;

struct Scan {
  base::Result<engine::blobs::Snapshot> snapshot;
  bool folder_is_directory = true;  // looked at only after a failure
};

// Call it only when the scan failed, since it reads the error of `scan.snapshot`.
std::string failure_text(const Scan& scan) {
  if (scan.folder_is_directory) {
    return "Could not check the folder: " + base::error_text(scan.snapshot.error());
  }
  return "The shared folder can't be found. Reconnect its drive. If it was renamed or moved, "
         "click Find on this PC\u2026 on the folder.";
}

}  // namespace

asio::awaitable<void> publish_snapshot(core::App& app, engine::TransferEngine& engine,
                                       std::int64_t share_id, const PublishServices& services) {
  auto state = app.state();
  if (!state) co_return;
  core::ShareTable& table = app.share_table();
  const base::Clock& clock = *services.clock;
  const std::string key = std::to_string(share_id);

  // Start: the page sees "indexing" before the scan begins.
  bool force = false, auto_share = false;
  std::optional<engine::blobs::Snapshot> previous;
  std::optional<std::set<std::string>> known;
  std::string folder;
  std::stop_token entry_gone;
  // The lambdas capture locals by reference. That holds because the coroutine's frame stays alive
  // while it waits for each of them.
  auto start = [&](core::ShareTable::Map& entries) {
    auto found = entries.find(share_id);
    if (found == entries.end()) return false;
    core::ShareEntry& entry = found->second;
    if (entry.watch) {
      std::lock_guard watch(entry.watch->mutex);
      // Cleared before the scan, not after it, so a change flagged while the scan runs is not
      // wiped by this publish.
      entry.watch->changed = false;
    }
    // A share that is already sharing keeps that status during its rescan.
    if (entry.status != core::ShareStatus::sharing) entry.status = core::ShareStatus::indexing;
    if (entry.auto_share && entry.snapshot) {
      known.emplace();
      // Lower-cased, as `project_added_files` expects. Filled for a forced publish too, unlike
      // `previous`.
      for (const auto& file : entry.snapshot->files) known->insert(base::lower_full(file.path));
    }
    // The token belongs to this very entry. If the id later leads to a replacement entry, `finish`
    // can still tell that the one it started with was stopped.
    entry_gone = entry.publish_stop.token();
    force = entry.force;
    auto_share = entry.auto_share;
    folder = entry.folder;
    if (!force && entry.snapshot) previous = entry.snapshot;
    return true;
  };
  if (!co_await table.run(std::move(start))) co_return;
  emit_shares_changed(*state);

  std::optional<std::set<std::string>> added;
  if (auto_share && services.project_added_files) {
    // An automatic share without a snapshot yet asks with an empty set.
    auto ask = [&] { return services.project_added_files(*state, share_id, known.value_or(std::set<std::string>{})); };
    added = co_await runtime::spawn_blocking(app.runtime(), ask);
  }

  // An automatic share whose added files can't be told yet waits instead.
  auto settle = [&](core::ShareTable::Map& entries) {
    auto found = entries.find(share_id);
    // An entry that is gone doesn't end the publish here: the scan step still runs, and `finish`
    // then finds no entry and has the collection forgotten.
    if (found == entries.end()) return true;
    core::ShareEntry& entry = found->second;
    if (!auto_share || added) {
      // The request counts as taken up from here; the local `force` carries it through the rest of
      // this run, and `finish` puts it back if the scan fails.
      entry.force = false;
      return true;
    }
    const auto now = clock.steady_now();
    entry.last_publish = now;
    // Takes back the "indexing" set by `start`, as no scan follows.
    entry.status = entry.published ? core::ShareStatus::sharing : core::ShareStatus::waiting;
    if (entry.watch) {
      std::lock_guard watch(entry.watch->mutex);
      entry.watch->changed = true;
      // Lies in the future on purpose: postponed at second 100, the change is dated 125, and the
      // loop's 5 quiet seconds then end at 130.
      entry.watch->changed_at = now + k_postpone;
    }
    return false;
  };
  if (!co_await table.run(std::move(settle))) co_return;

  auto scan_folder = [&]() -> Scan {
    std::optional<std::chrono::nanoseconds> budget;
    if (!force) budget = k_hashing_budget;
    Scan scan{engine::publish_collection(k_settle, budget, engine, key, folder,
                                         auto_share ? added : std::nullopt, previous, entry_gone)};
    if (!scan.snapshot) {
      // The overload with an error code doesn't throw and gives false on an error, so a folder
      // that can't be looked at also counts as not found.
      std::error_code ec;
      scan.folder_is_directory = std::filesystem::is_directory(folder, ec);
    }
    return scan;
  };
  Scan scan = co_await runtime::spawn_blocking(app.runtime(), scan_folder);

  bool needs_announce = false;
  std::optional<PublishEntry> activity;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
  std::vector<engine::blobs::FileEntry> thumb_files;
  // Tells the code after the turn which of the four endings applies, so that the blocking and
  // awaited work happens outside the table.
  enum class Scanned { removed, made_anew, failed, recorded };
  auto finish = [&](core::ShareTable::Map& entries) {
    auto found = entries.find(share_id);
    // Removed during the scan: its new collection goes again, and nothing is recorded.
    if (found == entries.end()) return Scanned::removed;
    // Stopped because the entry was made anew: that entry's own publish follows.
    if (!scan.snapshot && entry_gone.stop_requested()) return Scanned::made_anew;
    core::ShareEntry& entry = found->second;
    // Set for a failed scan as well as for a recorded one.
    entry.last_publish = clock.steady_now();
    if (!scan.snapshot) {
      entry.force = force;
      // A failed rescan doesn't end the sharing of what was published before; the entry keeps
      // "sharing" and carries the error text beside it.
      entry.status = entry.published ? core::ShareStatus::sharing : core::ShareStatus::failed;
      entry.error = failure_text(scan);
      // With this false, the next recorded publish clears the error text just set.
      entry.not_watching = false;
      return Scanned::failed;
    }
    engine::blobs::Snapshot& fresh = *scan.snapshot;
    // An unchanged root with no `announce_error` needs nothing; a different root, or an error left
    // by the last announcement, asks for a new one.
    needs_announce = !(entry.announced_root == fresh.root && !entry.announce_error);
    // The database holds the new snapshot before the entry shows it, in the same turn.
    {
      auto connection = state->lock_database();
      record_publish(*connection, share_id, fresh, base::unix_seconds(clock));
    }
    // Must come before the assignments below, because it is given the entry's old snapshot and old
    // `published` flag next to the new result.
    activity = publish_entry(entry.auto_share, entry.snapshot, entry.published, fresh, entry.folder);
    workspace = entry.workspace_id;
    project = entry.project;
    folder = entry.folder;
    // Copied before `fresh` is moved into the entry, since the thumbnails are made after this
    // turn.
    thumb_files = fresh.files;
    entry.snapshot = std::move(fresh);
    entry.published = true;
    entry.status = core::ShareStatus::sharing;
    if (!entry.not_watching) entry.error.reset();
    return Scanned::recorded;
  };
  switch (co_await table.run(std::move(finish))) {
    case Scanned::removed: {
      // Uses the same key the scan published under.
      auto forget = [&] { return engine::forget_share(engine, key); };
      (void)co_await runtime::spawn_blocking(app.runtime(), forget);
      co_return;
    }
    case Scanned::made_anew: co_return;
    case Scanned::failed:
      emit_shares_changed(*state);
      // A forced publish wakes the project folders whether it failed or succeeded.
      if (force && services.wake_project_folders) services.wake_project_folders();
      co_return;
    case Scanned::recorded: break;
  }
  emit_shares_changed(*state);

  // The announcement follows the thumbnails, so it carries the current thumbnail ticket.
  const bool thumbs_changed =
      co_await publish_share_thumbs(app, engine, share_id, folder, std::move(thumb_files));
  if (thumbs_changed) (void)state->events().emit("access-changed", "null");
  // New thumbnails alone are enough: with the same root, `needs_announce` is false but the share
  // is still announced.
  if (thumbs_changed || needs_announce) co_await announce_share(app, share_id);
  if (force && services.wake_project_folders) services.wake_project_folders();
  if (activity) {
    auto log = [&] { core::log_activity(*state, activity->kind, activity->text, workspace, project); };
    co_await runtime::spawn_blocking(app.runtime(), log);
  }
}

}  // namespace montaro::shares
