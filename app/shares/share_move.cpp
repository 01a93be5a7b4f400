/*
 * Gives a share a new folder, either because its files were found elsewhere or because they are to
 * be moved. Both paths check first, take the share's entry out of the table, store and watch the
 * new folder through repoint_share, then relink library projects and announce the result. Table
 * work runs as short jobs, while files and database are handled on the blocking pool. The entry
 * stays in the table until the checks have passed, so a refusal changes nothing there. When a move
 * reports an error, put_back returns the entry.
 */
#include "app/shares/share_move.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/places/folder_compare.hpp"
#include "app/places/folder_links.hpp"
#include "app/places/own_folders.hpp"
#include "app/places/path_match.hpp"
#include "app/resolve/resolve_error.hpp"
#include "app/resolve/resolve_process.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_texts.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/watch_share.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::shares {

namespace {

namespace fs = std::filesystem;

// Also answered when the app has no state, and by move_folder for a share whose auto flag is set.
constexpr std::string_view k_no_longer_shared = "That folder is no longer shared.";

// The form of a folder's path that is stored, compared and shown.
std::string display_text(const fs::path& folder) { return places::normal_path(folder).string(); }

// What the commands read of a share's entry.
struct Seen {
  std::string folder;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
  // Empty when the entry has no snapshot, which look_up doesn't treat as an error.
  std::vector<engine::blobs::FileEntry> files;
  bool auto_share = false;
};

boost::asio::awaitable<std::optional<Seen>> look_up(core::App& app, std::int64_t share_id) {
  // Copies the fields inside the table's job, so later steps on the blocking pool don't touch the
  // live entry. The copy can go out of date, which is why move_folder looks twice.
  auto copy = [share_id](core::ShareTable::Map& entries) -> std::optional<Seen> {
    auto found = entries.find(share_id);
    if (found == entries.end()) return std::nullopt;
    const core::ShareEntry& entry = found->second;
    Seen seen{entry.folder, entry.workspace_id, entry.project, {}, entry.auto_share};
    if (entry.snapshot) seen.files = entry.snapshot->files;
    return seen;
  };
  co_return co_await app.share_table().run(std::move(copy));
}

// Takes the entry out of the table and drops it on the blocking pool, out of the table's turn,
// since that joins its watcher's thread.
boost::asio::awaitable<void> drop_entry(core::App& app, std::int64_t share_id) {
  auto taken = co_await app.share_table().take(share_id);
  // Reset inside the job, so what is left to the coroutine frame is an empty optional and no
  // thread is joined there.
  auto drop = [&taken] { taken.reset(); };
  co_await runtime::spawn_blocking(app.runtime(), drop);
}

// Awaited on the task: the relinking takes the library's lock and does its own blocking work.
boost::asio::awaitable<RelinkSummary> relink(core::App& app, const ShareMoveHooks& hooks,
                                             core::AppState& state, std::string old_folder,
                                             std::string new_folder) {
  // Without the hook the caller still goes on, with an empty summary.
  if (!hooks.relink_library_projects) co_return RelinkSummary{};
  co_return co_await hooks.relink_library_projects(app, state, std::move(old_folder),
                                                   std::move(new_folder));
}

void log(const ShareMoveHooks& hooks, core::AppState& state, const std::string& text,
         std::optional<std::int64_t> workspace, std::optional<std::string> project) {
  // A hook replaces the activity log and gets the same kind and text.
  if (hooks.log_activity) {
    hooks.log_activity(state, "structure", text, workspace, std::move(project));
  } else {
    core::log_activity(state, "structure", text, workspace, std::move(project));
  }
}

// A share that moved along with the one that was repointed.
struct Carried {
  std::int64_t id = 0;
  std::string folder;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};

// Gives the share its new folder and carries along the shares inside the old one; answers those.
base::Result<std::vector<Carried>> store_new_folder(const std::shared_ptr<core::AppState>& state,
                                                    std::int64_t share_id,
                                                    const std::string& old_folder,
                                                    const std::string& new_folder) {
  std::vector<Carried> carried;
  {
    // One lock covers the share's own row and the rows carried with it, so no other holder of the
    // lock gets in between.
    auto connection = state->lock_database();
    sqlite::Db& db = connection->db;
    auto set = set_share_folder(db, share_id, new_folder, old_folder);
    if (!set) return base::fail(base::error_text(set.error()));
    auto rows = stored_shares(db);
    if (!rows) return base::fail(base::error_text(rows.error()));
    // The slash keeps siblings out: with /media/a moved to /mnt/a, /media/a/day1 becomes
    // /mnt/a/day1, while /media/ab stays as it is.
    const std::string inside = old_folder + "/";
    for (const StoredShare& row : *rows) {
      if (row.id == share_id) continue;
      std::string moved;
      if (row.folder == old_folder) {
        moved = new_folder;
      } else if (row.folder.size() > inside.size() && row.folder.starts_with(inside)) {
        // Cut at the length of `old_folder`, not of `inside`, so the slash stays with the rest of
        // the path.
        moved = new_folder + row.folder.substr(old_folder.size());
      } else {
        continue;
      }
      // Each carried share passes its own earlier folder here, not the one of the share that was
      // repointed.
      auto carried_set = set_share_folder(db, row.id, moved, row.folder);
      if (!carried_set) return base::fail(base::error_text(carried_set.error()));
      carried.push_back({row.id, std::move(moved), row.workspace, row.project});
    }
  }
  return carried;
}

// A share's folder found again, checked, its entry taken out of the table.
struct Located {
  Seen share;
  fs::path chosen;
  std::string chosen_text;
  FolderMatch match;
};

// The folder chosen to find a share again, checked before the share is looked at.
base::Result<fs::path> chosen_place(core::AppState& state, std::string_view path) {
  const std::optional<fs::path> chosen = places::chosen_folder(path);
  if (!chosen) return base::fail("Choose a folder on this PC.");
  // Repointed there, the share would publish this PC's own files.
  if (places::overlaps_own_folders(state, *chosen))
    return base::fail(std::string(places::k_own_data_folder));
  return *chosen;
}

// How many of the share's files the chosen folder holds, and the links that go with it.
base::Result<FolderMatch> match_chosen(core::AppState& state, std::int64_t share_id,
                                       const Seen& share, const fs::path& chosen,
                                       const std::string& chosen_text) {
  // Only a share whose stored folder is out of sight can be found again.
  if (places::is_folder(share.folder)) {
    return base::fail("Montaro can still see this folder at " + share.folder + ".");
  }
  {
    // The lock is held for this check alone and let go before the files are compared, so other
    // database work needn't wait for that.
    auto connection = state.lock_database();
    auto rows = stored_shares(connection->db);
    if (!rows) return base::fail(base::error_text(rows.error()));
    for (const StoredShare& row : *rows) {
      // The share's own row is passed over. Two shares may not meet in one folder, judged on the
      // normal form through same_folder_text and not on the stored text.
      if (row.id != share_id && places::same_folder_text(display_text(row.folder), chosen_text)) {
        return base::fail("That folder is already shared on its own.");
      }
    }
  }

  places::LocalMatch counts;
  try {
    counts = places::compare_local_folder(share.files, chosen);
  } catch (const std::exception& failure) {
    return base::fail(failure.what());
  }
  const std::uint64_t total = share.files.size();
  // One matching file is enough to go on. With 8 of 10 matched, the share is repointed and the
  // counts tell the user about the rest.
  if (counts.matched == 0) {
    return base::fail("None of the " + std::to_string(total) + " files of " + share.folder +
                      " are in that folder (checked with SHA-256).");
  }

  std::vector<std::string> former;
  {
    auto connection = state.lock_database();
    auto paths = share_former_paths(connection->db, share_id);
    // Former paths only help to restore links, so failing to read them leaves the list empty and
    // doesn't stop the search.
    if (paths) former = std::move(paths).value();
  }
  // `links` is filled on the next line, and locate_share fills `resolve` after the share has been
  // repointed.
  FolderMatch match{counts.matched, total, counts.differ, 0, {}};
  match.links = places::restore_links(state, share.folder, chosen_text, former);
  return match;
}

boost::asio::awaitable<base::Result<Located>> find_share_again(
    core::App& app, const std::shared_ptr<core::AppState>& state, std::int64_t share_id,
    std::string_view path) {
  // The lambdas here hold references into this coroutine, which stay valid because each job is
  // awaited before the coroutine goes on.
  auto place = [&] { return chosen_place(*state, path); };
  MONTARO_CO_TRY(auto chosen, co_await runtime::spawn_blocking(app.runtime(), place));
  const std::string chosen_text = display_text(chosen);

  std::optional<Seen> share = co_await look_up(app, share_id);
  if (!share) co_return base::fail(std::string(k_no_longer_shared));
  auto compare = [&] { return match_chosen(*state, share_id, *share, chosen, chosen_text); };
  MONTARO_CO_TRY(auto match, co_await runtime::spawn_blocking(app.runtime(), compare));

  // Comes last, after the checks have passed: from here on the caller has to repoint the share to
  // have it watched again.
  co_await drop_entry(app, share_id);
  co_return Located{std::move(*share), chosen, chosen_text, std::move(match)};
}

void tell_located(const std::shared_ptr<core::AppState>& state, const ShareMoveHooks& hooks,
                  const Located& located) {
  const Seen& share = located.share;
  const FolderMatch& match = located.match;
  log(hooks, *state,
      "Found " + folder_label(share.folder) + " on this PC: " + std::to_string(match.matched) +
          " of " + std::to_string(match.total) + " files",
      share.workspace, share.project);
  emit_shares_changed(*state);
  (void)state->events().emit("access-changed", "null");
}

// A share's folder moved into another, its entry out of the table while the files moved.
struct Moved {
  Seen share;
  fs::path parent;
  fs::path target;
  std::string target_text;
  places::MovedFiles files;
};

// Where the share's folder would go, checked before the share is looked at.
base::Result<fs::path> chosen_parent(std::string_view parent_text) {
  const std::optional<fs::path> parent = places::chosen_folder(parent_text);
  if (!parent) return base::fail("Choose a folder on a drive of this PC.");
  // The error carries ResolveError::running besides its text, so a caller can tell this refusal
  // from the others.
  if (resolve::resolve_running()) {
    return base::fail(base::Error("Close DaVinci Resolve first: it may be using these files.",
                                  resolve::ResolveError::running));
  }
  return *parent;
}

// The folder the share's folder would become inside `parent`.
base::Result<fs::path> move_target(core::AppState& state, const Seen& share,
                                   const fs::path& parent) {
  const fs::path folder_path = places::normal_path(share.folder);
  // A drive root has no last part to carry into the new parent.
  if (!folder_path.has_filename()) return base::fail("bad folder");
  // Moving /media/a into /mnt gives /mnt/a; moving it into /media gives /media/a again, which the
  // check below refuses.
  const fs::path target = parent / folder_path.filename();
  const std::string target_text = display_text(target);
  if (places::same_folder_text(target_text, display_text(folder_path))) {
    return base::fail("It is in that folder already.");
  }
  // Judged by where the folder would land: a parent that merely holds the data folder somewhere
  // below (the home folder) is a fine place, one inside it is not.
  if (places::overlaps_own_folders(state, target))
    return base::fail(std::string(places::k_own_data_folder));
  return target;
}

base::Status target_is_free(const fs::path& target, const std::string& target_text) {
  std::error_code ec;
  // A symlink at the target passes without a look inside. Otherwise a listing that fails, as for a
  // missing folder, counts as free, and so does an empty folder.
  if (!fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::directory_iterator listing(target, ec);
    if (!ec && listing != fs::directory_iterator()) {
      return base::fail(target_text + " already exists and isn't empty.");
    }
  }
  return {};
}

// Gives back the entry taken out for a move that failed, unless the share was made anew meanwhile.
boost::asio::awaitable<void> put_back(core::App& app, std::int64_t share_id,
                                      core::ShareEntry entry) {
  auto put = [share_id, &entry](core::ShareTable::Map& entries) {
    std::optional<core::ShareEntry> newer;  // dropped out of the table's turn
    // If the id is back in the table, the entry found there stays and the old one leaves the job
    // through `newer`, because destroying it joins a watcher's thread.
    auto [it, inserted] = entries.try_emplace(share_id);
    if (inserted)
      it->second = std::move(entry);
    else
      newer = std::move(entry);
    return newer;
  };
  auto newer = co_await app.share_table().run(std::move(put));
  auto drop = [&newer] { newer.reset(); };
  co_await runtime::spawn_blocking(app.runtime(), drop);
}

boost::asio::awaitable<base::Result<Moved>> move_folder(
    core::App& app, const std::shared_ptr<core::AppState>& state, std::int64_t share_id,
    std::string_view parent_text, const ShareMoveHooks& hooks) {
  auto where = [&] { return chosen_parent(parent_text); };
  MONTARO_CO_TRY(auto parent, co_await runtime::spawn_blocking(app.runtime(), where));

  std::optional<Seen> share = co_await look_up(app, share_id);
  if (!share || share->auto_share) co_return base::fail(std::string(k_no_longer_shared));
  auto aim = [&] { return move_target(*state, *share, parent); };
  MONTARO_CO_TRY(auto target, co_await runtime::spawn_blocking(app.runtime(), aim));
  const std::string target_text = display_text(target);

  // Looked up again because the checks above ran outside the table's turn and the share may have
  // gone since.
  share = co_await look_up(app, share_id);
  if (!share) co_return base::fail(std::string(k_no_longer_shared));
  const std::string folder = share->folder;

  // The last check before the entry is taken, so a refusal up to here leaves the share watched as
  // before.
  auto free = [&] { return target_is_free(target, target_text); };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), free));

  // Not watched or published while its files move.
  std::optional<core::ShareEntry> kept = co_await app.share_table().take(share_id);
  // The kept entry is dropped on the blocking pool unless it goes back: that joins its watcher's
  // thread.
  struct Outcome {
    base::Result<places::MovedFiles> moved = places::MovedFiles{};
    std::optional<std::string> thrown;
  };
  auto move = [&] {
    Outcome outcome;
    try {
      outcome.moved = places::move_folder_with_links(folder, target, hooks.move);
    } catch (const std::exception& failure) {
      kept.reset();
      outcome.thrown = failure.what();
      return outcome;
    }
    // On success the old entry is of no more use, since repoint_share watches the new folder
    // afresh. On a returned error it stays in `kept` and goes to put_back.
    if (outcome.moved) kept.reset();
    return outcome;
  };
  Outcome outcome = co_await runtime::spawn_blocking(app.runtime(), move);
  // Looked at before `moved`, which still holds its default success when the move threw.
  if (outcome.thrown) co_return base::fail(*outcome.thrown);
  if (!outcome.moved) {
    if (kept) co_await put_back(app, share_id, std::move(*kept));
    co_return base::fail("Moving " + folder +
                         " stopped: " + base::error_text(outcome.moved.error()));
  }
  co_return Moved{std::move(*share), parent, target, target_text, std::move(*outcome.moved)};
}

// Records a link from the old path to the new one, and marks it temporary only if it could be
// stored. Failing here doesn't undo the move, which is already done and stored.
void record_moved_link(core::AppState& state, const Moved& done) {
  auto connection = state.lock_database();
  if (places::upsert_link(connection->db, done.share.folder, done.target_text,
                          state.services().clock)) {
    (void)places::mark_link_temporary(connection->db, done.share.folder);
  }
}

// Answers the summary of a finished move: file and byte counts from the move itself, project
// counts from the relinking that ran before.
core::MoveSummary tell_moved(const std::shared_ptr<core::AppState>& state,
                             const ShareMoveHooks& hooks, const Moved& done,
                             const RelinkSummary& resolve) {
  const std::string& folder = done.share.folder;
  log(hooks, *state,
      "Moved " + folder_label(folder) + " to " + folder_label(done.parent.string()) +
          ", every file verified",
      done.share.workspace, std::nullopt);
  emit_shares_changed(*state);
  state->services().holdings_changed = true;
  return core::MoveSummary{1, done.files.files, done.files.bytes, resolve.projects, resolve.stuck};
}

}  // namespace

// Expects the share's own entry to be out of the table already, as both callers below see to. The
// database is written first, so when that fails nothing is watched at the new place.
boost::asio::awaitable<base::Status> repoint_share(core::App& app, std::int64_t share_id,
                                                   std::optional<std::int64_t> workspace,
                                                   std::optional<std::string> project,
                                                   std::string old_folder, fs::path new_path) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(k_no_longer_shared));
  const std::string new_folder = display_text(new_path);
  auto store = [&] { return store_new_folder(state, share_id, old_folder, new_folder); };
  auto carried = co_await runtime::spawn_blocking(app.runtime(), store);
  if (!carried) co_return base::fail(std::move(carried).error());
  co_await watch_share(app, share_id, new_folder, workspace, std::move(project));
  // The carried shares can still have entries for their old folders, so those are dropped before
  // each share is watched at its new one.
  for (Carried& other : *carried) {
    co_await drop_entry(app, other.id);
    co_await watch_share(app, other.id, std::move(other.folder), other.workspace,
                         std::move(other.project));
  }
  co_await mark_share_dirty(app, share_id);
  co_return base::Status();
}

boost::asio::awaitable<base::Result<FolderMatch>> locate_share(core::App& app,
                                                               std::int64_t share_id,
                                                               std::string path,
                                                               const ShareMoveHooks& hooks) {
  // Holding the shared pointer keeps the state alive across the awaits below.
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(k_no_longer_shared));
  auto located = co_await find_share_again(app, state, share_id, path);
  if (!located) co_return base::fail(std::move(located).error());
  const Seen& share = located->share;
  // Comes before relinking and telling, so neither happens for a share whose new folder couldn't
  // be stored.
  auto repointed = co_await repoint_share(app, share_id, share.workspace, share.project,
                                          share.folder, located->chosen);
  if (!repointed) co_return base::fail(std::move(repointed).error());
  located->match.resolve =
      co_await relink(app, hooks, *state, share.folder, located->chosen_text);
  auto tell = [&] { tell_located(state, hooks, *located); };
  co_await runtime::spawn_blocking(app.runtime(), tell);
  // The match is moved out last, since tell_located still reads it through `located`.
  co_return std::move(located->match);
}

boost::asio::awaitable<base::Result<core::MoveSummary>> move_shared_folder(
    core::App& app, std::int64_t share_id, std::string parent, const ShareMoveHooks& hooks) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(k_no_longer_shared));
  // When this gives a value, the files are at the target already, but the database names the old
  // folder until repoint_share has run.
  auto moved = co_await move_folder(app, state, share_id, parent, hooks);
  if (!moved) co_return base::fail(std::move(moved).error());
  const Seen& share = moved->share;
  auto repointed = co_await repoint_share(app, share_id, share.workspace, share.project,
                                          share.folder, moved->target);
  if (!repointed) co_return base::fail(std::move(repointed).error());
  // The link starts from `share.folder`, a copy made before the move and so still the old path.
  auto record = [&] { record_moved_link(*state, *moved); };
  co_await runtime::spawn_blocking(app.runtime(), record);
  const RelinkSummary resolve =
      co_await relink(app, hooks, *state, share.folder, moved->target_text);
  // Runs last because its summary needs the counts of the relinking.
  auto tell = [&] { return tell_moved(state, hooks, *moved, resolve); };
  co_return co_await runtime::spawn_blocking(app.runtime(), tell);
}

}  // namespace montaro::shares
