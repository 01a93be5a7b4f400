/*
 * Runs the periodic rounds that keep this PC's project copies and their server-side locks in step.
 * Each sweep first settles pending hand-backs, then visits the library's projects, and a local
 * record's flags decide whether a project is adopted, watched for closing or checked for a newer
 * version. The stored local record carries progress from one sweep to the next, so a step that
 * can't finish usually just returns and is met again later. File, database and server work goes to
 * blocking threads and is awaited one piece at a time. Changes to records, locks or copies are
 * announced with one event.
 */
#include "app/checkout/checkout_service.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "app/checkout/bring_in.hpp"
#include "app/checkout/check_in.hpp"
#include "app/checkout/library_folders.hpp"
#include "app/checkout/library_lock.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/relink.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/returning_record.hpp"
#include "app/checkout/versions/version_files.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/places/downloads_root.hpp"
#include "app/pulls/queue_pull.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/resolve_process.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "base/ascii.hpp"
#include "base/async_mutex.hpp"
#include "base/beneath.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/open_files.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

void emit_versions_changed(core::AppState& state) {
  (void)state.events().emit("versions-changed", "null");
}

// Another process holds a file of the folder open (the database, its journal, anything Resolve
// keeps beside it); a question that can't be answered counts as held. One look at the open files
// serves the whole folder.
bool folder_file_held(const fs::path& folder) {
  auto opened = base::open_folder(folder);
  if (!opened) return false;
  auto names = base::list_folder(opened->get());
  if (!names) return true;
  // Filled at the first regular file, so a folder without one never pays for the look at the open
  // files.
  std::optional<std::set<platform::FileKey>> held;
  for (const std::string& name : *names) {
    struct stat info {};
    // A file can vanish between the listing and this call, as a journal does when a write ends; it
    // is skipped. Links aren't followed, so a link fails the regular-file test below.
    if (::fstatat(opened->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (!held) held = platform::files_held_open(platform::Holders::other_processes);
    if (!held) return true;
    // Device and inode identify the file itself, whatever path the other process opened it by.
    const platform::FileKey key{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
    if (held->contains(key)) return true;
  }
  return false;
}

// A parsed hand-back record. The raw settings key is kept beside it so that exactly this row can
// be deleted later.
struct ReturningRow {
  std::int64_t workspace = 0;
  std::string project;
  ReturningRecord record;
  std::string key;
};

// Returns copies, so the database lock is released before the caller starts awaiting and deleting
// rows. A row whose key or value doesn't parse is passed over and left stored; a failed listing
// gives no rows.
std::vector<ReturningRow> returning_rows(core::AppState& state) {
  std::vector<ReturningRow> rows;
  auto connection = state.lock_database();
  auto listed = core::settings_with_prefix(*connection, std::string(k_returning_prefix));
  if (!listed) return rows;
  for (auto& [key, value] : *listed) {
    auto which = parse_returning_key(key);
    auto record = parse_returning(value);
    if (!which || !record) continue;
    rows.push_back({which->first, std::move(which->second), std::move(*record), key});
  }
  return rows;
}

void delete_row(core::AppState& state, const std::string& key) {
  auto connection = state.lock_database();
  (void)core::delete_setting(*connection, key);
}

}  // namespace

// Decides whether adopt and watch_closing leave their flag set for another try in the next sweep,
// or clear it and only show the error.
bool connection_failure(const base::Error& error) {
  return error.code() == server::RequestError::unreachable ||
         error.code() == server::RequestError::server_error;
}

// insert reports true just for a digest not yet in the set, and nothing is ever taken out, so each
// digest passes once in this object's lifetime.
bool CheckoutSweeps::queue_once(const std::string& sha256) {
  std::lock_guard lock(queued_mutex_);
  return queued_.insert(sha256).second;
}

// Files held right now mean open. Otherwise the answer depends on Resolve: if it isn't running the
// project counts as closed at once, and if it is, the settle time has to pass first. last_in_use_
// needs no mutex because visit_projects awaits each look before starting the next.
bool CheckoutSweeps::project_open(const std::string& key, const fs::path& folder,
                                  bool resolve_runs, bool seen_open, const base::Clock& clock) {
  const auto now = clock.steady_now();
  if (has_project_db(folder) && folder_file_held(folder)) {
    last_in_use_[key] = now;
    return true;
  }
  // Resolve may open the database only while it writes: closed counts once it stayed so.
  auto seen = last_in_use_.find(key);
  // Open before this program started (it may have been restarted mid-edit): how long the
  // database has been closed isn't known, so the settle time starts now.
  if (resolve_runs && seen_open && seen == last_in_use_.end()) {
    last_in_use_[key] = now;
    return true;
  }
  // Counted from the last sighting, not from the first look that found it closed. With the default
  // 60 s, a project last seen held at 0 s is still open at 56 s and closed at 60 s.
  if (resolve_runs && seen != last_in_use_.end() && now - seen->second < settings_.settle) {
    return true;
  }
  return false;
}

// Each stored row stands for a lock waiting to be freed. A row goes when its lock is freed or when
// there is nothing left to free; in the other cases it stays and the next sweep asks again.
asio::awaitable<void> CheckoutSweeps::finish_hand_backs(core::App& app) {
  core::AppState& state = *app.state();
  for (const ReturningRow& row : returning_rows(state)) {
    auto read_view = [&] { return project_workspace_view(state, row.workspace); };
    auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
    if (!viewed) {
      // Only a workspace that is no longer available ends the wait. After another error, such as a
      // lost connection, the row must stay or the lock would never be freed.
      if (viewed.error().code() == LockError::workspace_not_available) delete_row(state, row.key);
      continue;
    }
    const WorkspaceView& view = *viewed;
    const std::string name = find_project_doc(view.docs, row.project);
    const std::optional<Lock> lock = find_lock(view, row.project);
    // The lock is gone or belongs to someone else, so this PC has nothing to hand back.
    if (!lock || !lock->mine) {
      delete_row(state, row.key);
      emit_versions_changed(state);
      continue;
    }
    if (!lock->returning) {
      // Taken again on this PC: the record waits for that hold to end.
      if (read_local_state(state, row.workspace, row.project).checked_out) continue;
      // The lock is held but neither returning nor checked out here, so the record no longer
      // describes a hand-back.
      delete_row(state, row.key);
      emit_versions_changed(state);
      continue;
    }
    // The lock may go only when a version listed as this user's own has the recorded digest.
    // Freeing it sooner would let others start editing before the checked-in version is there for
    // them to see. Hex digests can differ in letter case, hence the comparison.
    const std::vector<VersionRow> rows = project_drp_files(state, row.workspace, view, row.project);
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const VersionRow& v) {
      return v.mine && base::same_ignoring_ascii_case(v.sha256, row.record.digest);
    });
    if (!listed) continue;
    auto free = [&] {
      return documents::delete_workspace_doc(server::session_client(state),
                                             server::WorkspaceId{row.workspace},
                                             lock_doc_id(row.project));
    };
    // If the delete fails the row is kept and tried again. The activity line and the row's removal
    // come only after success, so a retry doesn't log the hand-back twice.
    if (!co_await runtime::spawn_blocking(app.runtime(), free)) continue;
    core::log_activity(state, "project",
                       "Checked " + name + " back in: " + row.record.file_name +
                           " is listed, and others can edit it now",
                       row.workspace, row.project);
    delete_row(state, row.key);
    emit_versions_changed(state);
  }
}

asio::awaitable<void> CheckoutSweeps::visit_projects(core::App& app) {
  core::AppState& state = *app.state();
  const fs::path root = resolve::resolve_library_root(state);
  std::error_code ec;
  // Without a projects folder there is nothing to visit, and no record is touched.
  if (!fs::is_directory(resolve::library_projects_folder(root), ec)) co_return;
  // A workspace's projects in their listed order; workspaces one after the other.
  std::map<std::int64_t, std::vector<LocalEntry>> by_workspace;
  // The entries are moved into the map and stay as they were read. Later changes go through
  // update_local_state to the stored record and don't show up in them.
  for (LocalEntry& entry : all_local_states(state)) {
    by_workspace[entry.workspace].push_back(std::move(entry));
  }
  // sweep() has already counted this round, so with 8 the step runs in sweeps 8, 16 and 24. Zero
  // switches it off and must be tested first, as the remainder by zero is undefined.
  const bool version_sweep = settings_.version_every != 0 && sweeps_ % settings_.version_every == 0;
  // Whether Resolve runs, asked once a sweep and only when a checked-out project needs it.
  std::optional<bool> resolve_runs;
  for (auto& [workspace, entries] : by_workspace) {
    for (LocalEntry& entry : entries) {
      if (entry.local.name.empty()) continue;
      const fs::path folder = library_project_folder(root, entry.local);
      const std::string key = std::to_string(workspace) + ":" + entry.project;
      // The order matters: adoption comes before the rest, and a checked-out project never reaches
      // look_for_newer, so an incoming version can't replace a copy being edited.
      if (entry.local.adopt) {
        co_await adopt(app, root, entry, folder);
      } else if (entry.local.checked_out) {
        auto look = [&] {
          // Filled inside the blocking call by the first checked-out project and reused for the
          // others in this sweep.
          if (!resolve_runs) resolve_runs = resolve::resolve_running();
          return project_open(key, folder, *resolve_runs, entry.local.seen_open,
                              state.services().clock);
        };
        const bool open = co_await runtime::spawn_blocking(app.runtime(), look);
        co_await watch_closing(app, entry, open);
      } else if (version_sweep) {
        co_await look_for_newer(app, root, entry, folder);
      }
    }
  }
}

// Finds the new project's folder, moves it to its place in the library, resets its record and
// checks it in. While the folder is missing or its database is in use, the adopt flag stays set
// and the next sweep looks again.
asio::awaitable<void> CheckoutSweeps::adopt(core::App& app, const fs::path& root,
                                            const LocalEntry& entry, const fs::path& folder) {
  core::AppState& state = *app.state();
  const std::string wanted = base::lower_full(core::safe_file_name(entry.local.name));
  auto find = [&]() -> std::optional<fs::path> {
    // The expected folder wins, which also covers a retry after the move has succeeded. Otherwise
    // the library is searched by name, ignoring case, since the project may have been saved under
    // another folder.
    if (has_project_db(folder)) return folder;
    for (const fs::path& found : library_project_folders(root)) {
      if (found.parent_path().filename() == "Read-only") continue;
      if (base::lower_full(found.filename().string()) == wanted) return found;
    }
    return std::nullopt;
  };
  const std::optional<fs::path> found = co_await runtime::spawn_blocking(app.runtime(), find);
  if (!found) co_return;
  auto busy = [&] { return resolve::project_db_in_use(*found); };
  if (co_await runtime::spawn_blocking(app.runtime(), busy)) co_return;

  auto fail = [&](const base::Error& error) {
    // A connection failure sets adopt again, even though it was cleared before the check-in, so
    // the next sweep retries. Another failure leaves it off and only the error remains to be
    // shown.
    update_local_state(state, entry.workspace, entry.project, [&](Local& local) {
      local.adopt = connection_failure(error);
      local.error = base::error_text(error);
      return true;
    });
    emit_versions_changed(state);
  };
  // Both paths are normalised so that two spellings of the same folder don't lead to a rename.
  if (found->lexically_normal() != folder.lexically_normal()) {
    auto move = [&]() -> base::Status {
      std::error_code ec;
      // The rename needs the target's parent folder to exist.
      fs::create_directories(folder.parent_path(), ec);
      if (ec) return base::fail(ec.message());
      fs::rename(*found, folder, ec);
      if (ec) {
        return base::fail("Montaro couldn't move the new project into " + folder.string() + ": " +
                          ec.message());
      }
      return {};
    };
    if (auto moved = co_await runtime::spawn_blocking(app.runtime(), move); !moved) {
      fail(moved.error());
      co_return;
    }
  }
  update_local_state(state, entry.workspace, entry.project, [](Local& local) {
    // An empty db_sha means the copy's state isn't known, so look_for_newer won't overwrite it.
    // The flags are reset before the check-in, and a failure there puts back what a retry needs.
    local.db_sha.clear();
    local.seen_open = false;
    local.adopt = false;
    local.error.reset();
    return true;
  });
  std::error_code ec;
  // Removes the import file of the same name. The error code is ignored, so a missing or stuck
  // file doesn't hold up the check-in.
  fs::remove(root / ".montaro" / "imports" / (core::safe_file_name(entry.local.name) + ".drp"), ec);
  auto checked_in = co_await check_in(app, entry.workspace, entry.project, false);
  if (!checked_in) fail(checked_in.error());
}

// Turns a series of looks into one check-in: the first open look stores seen_open, and the first
// closed look after that checks the project in. The flag is in the stored record, so it survives a
// restart.
asio::awaitable<void> CheckoutSweeps::watch_closing(core::App& app, const LocalEntry& entry,
                                                    bool open) {
  core::AppState& state = *app.state();
  if (open) {
    // Written and announced at the first open look only, not in every sweep while the project
    // stays open.
    if (!entry.local.seen_open) {
      update_local_state(state, entry.workspace, entry.project, [](Local& local) {
        local.seen_open = true;
        return true;
      });
      emit_versions_changed(state);
    }
    co_return;
  }
  // Never seen open since the check-out: nothing was edited here to check in.
  if (!entry.local.seen_open) co_return;
  auto checked_in = co_await check_in(app, entry.workspace, entry.project, true);
  if (!checked_in) {
    const base::Error& error = checked_in.error();
    // Opened again between the look and the copy: the next close checks it in, and that is no
    // fault to show.
    if (error.code() == LockError::copy_in_use) co_return;
    update_local_state(state, entry.workspace, entry.project, [&](Local& local) {
      // The stored record is consulted, not the entry read at the start of the sweep. A connection
      // failure keeps seen_open, so the next closed look tries again; another failure clears it,
      // so the check-in waits until the project has been opened and closed once more.
      local.seen_open = local.checked_out && connection_failure(error);
      local.error = base::error_text(error);
      return true;
    });
  }
  emit_versions_changed(state);
}

// Replaces an unchanged, closed copy with the newest acceptable version, or queues that version's
// download when its pack isn't here. Each early return leaves the copy as it is.
asio::awaitable<void> CheckoutSweeps::look_for_newer(core::App& app, const fs::path& root,
                                                     const LocalEntry& entry,
                                                     const fs::path& folder) {
  core::AppState& state = *app.state();
  auto digest_here = [&]() -> std::optional<std::string> {
    // A database in use may be changing while it is read, so it gets no digest and the copy is
    // left alone.
    if (!has_project_db(folder) || resolve::project_db_in_use(folder)) return std::nullopt;
    auto digest = engine::blobs::sha256_file_hex(folder / "Project.db");
    return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
  };
  const std::optional<std::string> digest =
      co_await runtime::spawn_blocking(app.runtime(), digest_here);
  if (!digest) co_return;
  // A copy with changes in no version stays as it is; one whose state isn't known too.
  if (entry.local.db_sha.empty() || entry.local.db_sha != *digest) co_return;

  auto read_view = [&] { return project_workspace_view(state, entry.workspace); };
  auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
  if (!viewed) co_return;
  const WorkspaceView& view = *viewed;
  // Only what a member's PC shares with a digest to check counts, and nothing dated well past
  // this PC's clock.
  const std::int64_t latest_ok =
      base::unix_ms(state.services().clock) +
      std::chrono::duration_cast<std::chrono::milliseconds>(settings_.future_slack).count();
  std::vector<VersionRow> rows;
  for (VersionRow& row : project_drp_files(state, entry.workspace, view, entry.project)) {
    if (!row.by_email.empty() && !row.sha256.empty() && row.modified_ms <= latest_ok) {
      rows.push_back(std::move(row));
    }
  }
  // The candidate is a pointer, so rows must stay alive and unchanged until the version has been
  // brought in.
  const VersionRow* candidate = newer_folder_version(rows, entry.local.base);
  if (candidate == nullptr) co_return;

  base::AsyncMutex& lock = library_lock(state);
  co_await lock.async_lock(asio::use_awaitable);
  // Held from the check of the pack until the copy is replaced, so other holders of the library
  // lock can't step in between. The guard releases it on each return below.
  base::AsyncMutex::Guard held(lock);
  auto verify = [&] { return verify_version_file(state, entry.workspace, view, *candidate); };
  auto verified = co_await runtime::spawn_blocking(app.runtime(), verify);
  if (!verified) co_return;
  // There are two levels here: a failed check has already returned above, while a successful one
  // without a file means the pack has to be downloaded.
  if (!*verified) {
    if (!queue_once(candidate->sha256) || !places::downloads_root_dir(state)) co_return;
    auto queue = [&]() -> base::Status {
      MONTARO_TRY(std::string place,
                  shares::download_place_for(state, entry.workspace, candidate->doc_id));
      pulls::PullRequest request;
      request.dest = std::move(place);
      // Asks for this one file, not for everything the share lists.
      request.paths = std::vector<std::string>{candidate->path};
      request.workspace = entry.workspace;
      request.doc_id = candidate->doc_id;
      MONTARO_TRY(auto id, pulls::queue_pull(state, request));
      (void)id;
      return {};
    };
    // The pull worker is woken only when a request was really queued. A later version sweep can
    // find the pack and bring it in.
    if (co_await runtime::spawn_blocking(app.runtime(), queue)) state.services().pull_wake.wake();
    co_return;
  }
  auto remap = co_await workspace_remap_table(app, state, entry.project, entry.workspace);
  if (!remap) co_return;
  const VersionFile& pack = **verified;
  auto bring = [&] {
    return bring_version_in(state, root, entry.workspace, entry.project, view, pack, *candidate,
                            folder, false, remap->share_table);
  };
  if (co_await runtime::spawn_blocking(app.runtime(), bring)) emit_versions_changed(state);
}

asio::awaitable<void> CheckoutSweeps::sweep(core::App& app) {
  // Counted before the checks below, so rounds without a registered device also move the version
  // step along.
  ++sweeps_;
  // This pointer keeps the state alive across the awaits, while the steps below work with plain
  // references to it.
  std::shared_ptr<core::AppState> state = app.state();
  if (!state || !core::get_setting(*state, "server_device_id")) co_return;
  // Hand-backs come first, so a project checked in by visit_projects waits at least until the next
  // sweep for its lock to be freed.
  co_await finish_hand_backs(app);
  co_await visit_projects(app);
}

void start_checkout_service(core::App& app, runtime::Timers* timers,
                            CheckoutServiceSettings settings) {
  auto sweeps = std::make_shared<CheckoutSweeps>(settings);
  // The coroutine reads its captures from the closure, so the closure has to live as long as the
  // loop. It shares ownership of the sweeps but holds the app by reference, so the app must
  // outlive it.
  auto body = [&app, sweeps, settings](runtime::RoundLoop& loop) -> asio::awaitable<void> {
    for (;;) {
      // The pause comes first, so the first sweep starts one period after start-up. The loop may
      // end during a pause or during a sweep, hence a check after each.
      co_await loop.pause(settings.period);
      if (loop.ended()) co_return;
      co_await sweeps->sweep(app);
      if (loop.ended()) co_return;
    }
  };
  runtime::RoundLoop::start(
      std::make_shared<runtime::RoundLoop>(app.runtime(), timers ? *timers : app.timers(),
                                           std::make_shared<runtime::WakeSignal>()),
      std::move(body));
}

}  // namespace montaro::checkout
