/*
 * Builds a share's table entry around a running folder watcher, and sets the marks that ask for a
 * publish. watch_share does the slow part on the blocking pool, then puts the finished entry into
 * the table in a single turn. The watcher's callback and the entry share one WatchState, guarded
 * by its own mutex; note_share_changed writes there too, while mark_entry_dirty changes the entry
 * itself. Entries in the table are reached through its jobs.
 */
#include "app/shares/watch_share.hpp"

#include "app/shares/share_db.hpp"

#include <memory>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_watch_event.hpp"
#include "app/shares/shares_changed.hpp"
#include "base/clock.hpp"
#include "engine/blobs/snapshot.hpp"
#include "json/records.hpp"
#include "platform/folder_watcher.hpp"

namespace montaro::shares {

namespace {

// Used both to write the text and to recognise it, so the two can't drift apart. Only the two ends
// are compared, which lets any reason stand between them.
constexpr std::string_view k_not_watching_before = "Not watching for changes (";
constexpr std::string_view k_not_watching_after = "); Montaro re-checks every 10 minutes instead.";

}  // namespace

std::string not_watching_text(std::string_view reason) {
  return std::string(k_not_watching_before) + std::string(reason) + std::string(k_not_watching_after);
}

bool is_not_watching_text(std::string_view text) {
  return text.starts_with(k_not_watching_before) && text.ends_with(k_not_watching_after);
}

namespace {

// No row, NULL, unreadable text or a database error all count as no snapshot.
std::optional<engine::blobs::Snapshot> stored_snapshot(core::AppState& state,
                                                       std::int64_t share_id) {
  auto connection = state.lock_database();
  auto snapshot = load_snapshot(connection->db, share_id);
  return snapshot ? std::move(*snapshot) : std::nullopt;
}

bool stored_auto(core::AppState& state, std::int64_t share_id) {
  auto connection = state.lock_database();
  return share_is_auto(connection->db, share_id);
}

// What the blocking part finds: the stored snapshot, the running watcher or why there is none,
// and the automatic flag, read in that order.
struct Found {
  std::optional<engine::blobs::Snapshot> snapshot;
  // look_and_watch fills either this or `error`, not both.
  std::unique_ptr<platform::FolderWatcher> watcher;
  std::optional<std::string> error;
  bool auto_share = false;
};

Found look_and_watch(core::AppState& state, std::int64_t share_id, const std::string& folder,
                     const std::shared_ptr<core::WatchState>& watch) {
  Found found;
  // The database is locked once here and once for the flag, not across the start of the watcher,
  // which can take long on a large tree.
  found.snapshot = stored_snapshot(state, share_id);
  const base::Clock* clock = &state.services().clock;
  // Notices may come before the entry is in the table; they land in the WatchState made beforehand
  // and aren't lost. The callback shares ownership of that state but has only a plain pointer to
  // the clock, so the services must outlive the watcher.
  auto started = platform::FolderWatcher::start(folder, [watch, clock](const platform::FolderNotice& notice) {
    share_watch_event(*watch, notice, clock->steady_now());
  });
  if (started) {
    found.watcher = std::move(*started);
  } else {
    found.error = not_watching_text(started.error().full_text());
  }
  found.auto_share = stored_auto(state, share_id);
  return found;
}

}  // namespace

boost::asio::awaitable<void> watch_share(core::App& app, std::int64_t share_id, std::string folder,
                                         std::optional<std::int64_t> workspace_id,
                                         std::optional<std::string> project) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  auto watch = std::make_shared<core::WatchState>(state->services().clock.steady_now());
  // Walking a large tree to watch every folder is file-system work: the blocking pool's.
  auto work = [state, share_id, folder, watch] {
    return look_and_watch(*state, share_id, folder, watch);
  };
  Found found = co_await runtime::spawn_blocking(app.runtime(), std::move(work));

  core::ShareEntry entry;
  entry.workspace_id = workspace_id;
  entry.watcher = std::move(found.watcher);
  entry.folder = std::move(folder);
  entry.project = std::move(project);
  entry.snapshot = std::move(found.snapshot);
  entry.not_watching = found.error.has_value();
  entry.error = std::move(found.error);
  entry.watch = std::move(watch);
  entry.auto_share = found.auto_share;
  {
    // The entry replaced is dropped out of the table's turn: its watcher's thread is joined.
    auto put = [share_id, &entry](core::ShareTable::Map& entries) {
      core::ShareEntry replaced;
      auto [it, inserted] = entries.try_emplace(share_id);
      // Nothing is carried over from an old entry: its publish time, force mark and status are
      // gone with it.
      if (!inserted) replaced = std::move(it->second);
      it->second = std::move(entry);
      return replaced;
    };
    core::ShareEntry replaced = co_await app.share_table().run(std::move(put));
  }
  // Sent after the block above has ended, so the replaced watcher is already gone when listeners
  // react.
  emit_shares_changed(*state);
}

boost::asio::awaitable<void> note_share_changed(core::App& app, std::int64_t share_id) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  // Taken before waiting for the table's turn, so that wait doesn't push the publish back.
  const auto now = state->services().clock.steady_now();
  auto note = [share_id, now](core::ShareTable::Map& entries) {
    auto found = entries.find(share_id);
    if (found == entries.end() || !found->second.watch) return;
    // The watcher's callback writes to the same state from outside the table's turn, so the turn
    // alone doesn't protect these fields.
    std::lock_guard held(found->second.watch->mutex);
    found->second.watch->changed = true;
    found->second.watch->changed_at = now;
  };
  co_await app.share_table().run(std::move(note));
}

boost::asio::awaitable<void> mark_share_dirty(core::App& app, std::int64_t share_id) {
  auto mark = [share_id](core::ShareTable::Map& entries) { (void)mark_entry_dirty(entries, share_id); };
  co_await app.share_table().run(std::move(mark));
}

// Must be called inside a job of the table. It leaves the WatchState alone and so needs no mutex.
bool mark_entry_dirty(core::ShareTable::Map& entries, std::int64_t share_id) {
  auto found = entries.find(share_id);
  if (found == entries.end()) return false;
  found->second.force = true;
  found->second.last_publish.reset();
  return true;
}

}  // namespace montaro::shares
