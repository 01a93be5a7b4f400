/*
 * Checks a request to give a project another folder and carries it out. change_project_folder runs
 * check_move before it waits for project_folder_lock and again under it, then hands the checked
 * path, the current folder and the documents to move_project_folder. That function takes the
 * shares at or below the old folder out of the share table, moves the files, rewrites the rows
 * that name the old place in one transaction, and watches the shares again. It then makes and
 * records the new folder and moves the project's download places into it one by one. Failures come
 * back as sentences for the user.
 */
#include "app/project_folders/change_folder.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/share_table.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/places/folder_links.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/folder_link_target.hpp"
#include "app/project_folders/folder_view.hpp"
#include "app/project_folders/placement.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve/resolve_process.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/watch_share.hpp"
#include "base/try.hpp"

namespace montaro::project_folders {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Needs at least one clash, since front() is read in both branches; check_move calls it only for a
// non-empty list. One clash is named in full, while three give "3 files are in both folders ...,
// for example" and the first of them.
std::string clash_refusal(const std::vector<std::string>& clashes) {
  if (clashes.size() == 1) {
    return clashes.front() +
           " is in both folders with different contents. Rename or move it in the new folder "
           "first. Nothing was moved.";
  }
  return std::to_string(clashes.size()) +
         " files are in both folders with different contents, for example " + clashes.front() +
         ". Rename or move them in the new folder first. Nothing was moved.";
}

// What the checks hand the move.
struct MoveChecks {
  // Its `path` is the normalised text that becomes the move's target, in place of the path the
  // caller typed.
  FolderCheck check;
  // Fetched once here and passed on in the request, where the search for download places needs
  // them again.
  std::vector<server::Doc> docs;
};

// The first share document of the project with a download not finished refuses the move.
base::Status downloads_settled(core::AppState& state, std::int64_t workspace,
                               const std::vector<std::string>& doc_ids) {
  // Held over the whole loop, so all the documents are judged against one state of the downloads.
  // An empty `doc_ids` passes.
  auto connection = state.lock_database();
  for (const std::string& doc_id : doc_ids) {
    auto query = connection->db.query(
        "SELECT COUNT(*) FROM pulls WHERE workspace_id = ?1 AND doc_id = ?2 AND status IN "
        "('running', 'queued', 'waiting')",
        workspace, doc_id);
    if (!query) return base::fail(base::error_text(query.error()));
    auto row = query->step();
    if (!row) return base::fail(base::error_text(row.error()));
    // No row counts as zero. A failed step has already returned above, so only a failed column
    // read is left for the next line.
    auto count = *row ? query->column_int(0) : base::Result<std::int64_t>(0);
    if (!count) return base::fail(base::error_text(count.error()));
    if (*count > 0) {
      return base::fail(
          "A download into this project is still running or waiting. Let it finish, or pause it "
          "on Transfers, then change the folder.");
    }
  }
  return {};
}

// The new folder can be made and written: not a file, not on a read-only file system or in a
// folder this user may not write. A link at the place is the folder move's to judge (one back to
// the current folder is fine).
base::Status usable_target(const std::string& target) {
  // Returns success for a link, a writable directory, or a missing path whose nearest existing
  // ancestor is writable. Nothing is created here; move_project_folder makes the folder later, so
  // its own create_directories can still fail and is checked there.
  const fs::path path(target);
  std::error_code ec;
  // symlink_status looks at the place itself. Plain status would follow a link and the test for
  // one on the next line could never be true.
  const fs::file_status own = fs::symlink_status(path, ec);
  if (fs::is_symlink(own)) return {};
  fs::path probe = path;
  if (fs::exists(own)) {
    if (!fs::is_directory(own)) {
      return base::fail("Montaro can't use that folder: " +
                        std::make_error_code(std::errc::not_a_directory).message());
    }
  } else {
    // Climbs to the nearest ancestor that exists: for /mnt/disk/a/b with only /mnt/disk present,
    // the probe goes to /mnt/disk/a and then /mnt/disk. has_relative_path is false for the root,
    // which ends the climb there.
    while (!fs::exists(fs::status(probe, ec)) && probe.has_relative_path()) {
      probe = probe.parent_path();
    }
  }
  // Making an entry in a directory takes both write and search permission, so W_OK alone would not
  // be enough. errno is read straight after the call, before anything else can change it.
  if (::access(probe.c_str(), W_OK | X_OK) != 0) {
    return base::fail("Montaro can't use that folder: " +
                      std::error_code(errno, std::generic_category()).message());
  }
  return {};
}

// Each step refuses with its own sentence and the first refusal ends the checks, so later steps
// may rely on earlier ones. It changes no records itself, which is why change_project_folder can
// run it twice.
asio::awaitable<base::Result<MoveChecks>> check_move(core::App& app, core::AppState& state,
                                                     std::int64_t workspace,
                                                     const std::optional<std::string>& project,
                                                     const std::string& path) {
  MONTARO_CO_TRY(auto check,
                 co_await validate_project_folder(app, state, workspace, project, path));
  if (!check.clashes.empty()) co_return base::fail(clash_refusal(check.clashes));
  if (check.short_bytes != 0) {
    co_return base::fail(
        "There isn't enough free space on that drive for this project's files. Nothing was "
        "moved.");
  }
  // An open Resolve matters only when files will move. Choosing a folder with nothing to carry is
  // allowed while it runs.
  if (check.move_files != 0) {
    auto running = [] { return resolve::resolve_running(); };
    if (co_await runtime::spawn_blocking(app.runtime(), running)) {
      co_return base::fail("Close DaVinci Resolve first: it may be using these files.");
    }
  }
  // Tests the normalised path from the check, the same text the move will use, not the `path`
  // argument.
  auto usable = [&check] { return usable_target(check.path); };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), usable));
  auto fetch = [&state, workspace] {
    return documents::workspace_docs(server::session_client(state), server::WorkspaceId(workspace));
  };
  auto docs = co_await runtime::spawn_blocking(app.runtime(), fetch);
  if (!docs) co_return base::fail(core::user_error(state, std::move(docs).error()));
  // Only the share documents belonging to this project count, so a download into another project
  // of the workspace doesn't hold up the change.
  const std::vector<std::string> doc_ids = places::project_share_docs(*docs, project);
  auto settled = [&] { return downloads_settled(state, workspace, doc_ids); };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), settled));
  co_return MoveChecks{std::move(check), std::move(*docs)};
}

// --- the shares that leave the share table while their files move ----------------------------

// Reads the shares again and watches those of `ids` at their stored folders; when the rows can't
// be read, the rows known when they were taken out stand in, so none stays unwatched.
asio::awaitable<base::Status> watch_shares_again(core::App& app,
                                                 std::vector<places::ShareRow> known, bool dirty) {
  // This can run as a detached task after the move has ended, so it holds the state by shared
  // pointer and takes `known` by value. With no state left there is nothing to watch for.
  std::shared_ptr<core::AppState> state = app.state();
  if (!state || known.empty()) co_return base::Status();
  auto read = [state] {
    auto connection = state->lock_database();
    return places::all_shares(connection->db);
  };
  auto rows = co_await runtime::spawn_blocking(app.runtime(), read);
  base::Status outcome;
  std::vector<places::ShareRow> watched;
  if (rows) {
    for (places::ShareRow& row : *rows) {
      // Matched by id, because a recorded move has changed the folder text in the rows. The fresh
      // row is the one kept, so the watcher starts at the new folder; a share whose row is gone by
      // now is left out.
      const bool moved = std::any_of(known.begin(), known.end(),
                                     [&](const places::ShareRow& k) { return k.id == row.id; });
      if (moved) watched.push_back(std::move(row));
    }
  } else {
    // The error is kept and returned only after the loop below, so a failed read is reported but
    // doesn't stop the watching.
    outcome = base::fail(base::error_text(rows.error()));
    watched = std::move(known);
  }
  for (places::ShareRow& row : watched) {
    co_await shares::watch_share(app, row.id, row.folder, row.workspace_id, row.project);
    // `dirty` is set after a recorded move, when the shares have new folders and must be looked at
    // again; after a failed move they are only watched.
    if (dirty) co_await shares::mark_share_dirty(app, row.id);
  }
  co_return outcome;
}

// Holds the shares taken out of the share table for a move. `watch_again` ends the hold on the
// ways out the move walks; a hold still open when the task ends (an exception, the coroutine
// destroyed while it waited) watches them again from a task of its own.
class UnwatchedShares {
 public:
  explicit UnwatchedShares(core::App& app) : app_(app) {}
  // A destructor can't co_await, so the work goes to a detached coroutine that owns the moved
  // list. After watch_again the list is empty and nothing is started, which is the normal way out.
  ~UnwatchedShares() {
    if (shares_.empty()) return;
    asio::co_spawn(asio::make_strand(runtime::io_context(app_.runtime())),
                   watch_shares_again(app_, std::move(shares_), false), asio::detached);
  }
  UnwatchedShares(const UnwatchedShares&) = delete;
  UnwatchedShares& operator=(const UnwatchedShares&) = delete;

  // Takes each share's entry out of the table (its watcher stops), one turn per share.
  asio::awaitable<void> take(std::vector<places::ShareRow> shares) {
    for (places::ShareRow& share : shares) {
      // Noted before the entry is taken. If the task ends while it waits on the next line, the
      // destructor already knows this share and watches it again.
      shares_.push_back(share);
      auto taken = co_await app_.share_table().take(share.id);
      // Dropping an entry joins its watcher's thread: the blocking pool's work.
      auto drop = [&taken] { taken.reset(); };
      co_await runtime::spawn_blocking(app_.runtime(), drop);
    }
  }

  asio::awaitable<base::Status> watch_again(bool dirty) {
    // The list is emptied before the wait so the destructor finds nothing to do and no share is
    // watched twice. A moved-from vector has no promised content, hence the explicit clear.
    std::vector<places::ShareRow> shares = std::move(shares_);
    shares_.clear();
    co_return co_await watch_shares_again(app_, std::move(shares), dirty);
  }

 private:
  core::App& app_;
  std::vector<places::ShareRow> shares_;
};

// --- the moves and their records ------------------------------------------------------------

// A folder move as a blocking job: its own result, or the text of the job's failure.
struct MoveJob {
  // Holds a failure that move_folder_with_links returned. It means something only while `thrown`
  // is empty, so callers look at `thrown` first.
  base::Result<places::MovedFiles> moved = places::MovedFiles{};
  std::optional<std::string> thrown;
};

// An exception from the move, for example one thrown by a hook, is turned into text, so the caller
// can end its hold on the shares and reply in the ordinary way.
asio::awaitable<MoveJob> run_folder_move_job(core::App& app, const fs::path& from,
                                             const fs::path& to, const places::MoveHooks& hooks) {
  auto move = [&] {
    MoveJob job;
    try {
      job.moved = places::move_folder_with_links(from, to, hooks);
    } catch (const std::exception& failure) {
      job.thrown = failure.what();
    }
    return job;
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), move);
}

// The new folder followed by the rest of a place below the old one, in the new folder's form.
std::string carried_folder(const std::string& folder, const std::string& old_text,
                           const std::string& new_text) {
  // With old /home/u/Film and new /mnt/d/Film, the folder /home/u/Film/Day 1 leaves "Day 1" and
  // becomes /mnt/d/Film/Day 1. The old folder itself leaves nothing and becomes the new text
  // unchanged.
  const std::string rest = places::rest_below(folder, old_text).value_or("");
  if (rest.empty()) return new_text;
  // Joined by hand, since fs::path on this platform would put a forward slash into a Windows path.
  if (places::windows_form(new_text)) return new_text + "\\" + rest;
  return (fs::path(new_text) / rest).string();
}

// Runs `steps` in one transaction; the first failure rolls all of it back. The caller holds the
// database lock.
template <class Steps>
base::Status in_one_move_transaction(sqlite::Db& db, Steps steps) {
  // An immediate lock claims SQLite's write lock at the start, so another writer shows up here and
  // not halfway through the steps.
  auto transaction = sqlite::Transaction::begin(db, sqlite::Transaction::Lock::immediate);
  if (!transaction) return base::fail(base::error_text(transaction.error()));
  base::Status done = steps();
  // Leaving without a commit is what undoes the steps already run, as `transaction` goes out of
  // scope.
  if (!done) return base::fail(base::error_text(done.error()));
  base::Status committed = transaction->commit();
  if (!committed) return base::fail(base::error_text(committed.error()));
  return {};
}

// Once the old place leads to the new folder: the link, the downloads, the moved shares and the
// project's row follow, all or none.
base::Status record_folder_move(core::AppState& state, const FolderMoveRequest& request,
                                const std::string& old_text, std::vector<places::ShareRow> moved) {
  // Gives the updates a fixed order by id, whatever order the rows were read in.
  std::sort(moved.begin(), moved.end(),
            [](const places::ShareRow& a, const places::ShareRow& b) { return a.id < b.id; });
  const base::Clock& clock = state.services().clock;
  auto connection = state.lock_database();
  sqlite::Db& db = connection->db;
  return in_one_move_transaction(db, [&]() -> base::Status {
    MONTARO_TRY_VOID(mark_link_temporary(db, old_text, request.target, clock));
    MONTARO_TRY_VOID(places::repoint_pulls(db, old_text, request.target, clock));
    for (const places::ShareRow& share : moved) {
      // The last argument is the folder the share had until now, which is kept among its former
      // paths. `moved` must therefore hold the rows as read before the move.
      MONTARO_TRY_VOID(shares::set_share_folder(
          db, share.id, carried_folder(share.folder, old_text, request.target), share.folder));
    }
    // The key for a project of none is the empty string, here and in move_project_folder.
    return places::mark_folder_decided(db, request.workspace, request.project.value_or(""),
                                       request.target);
  });
}

// The smaller record for a download place: the link and the downloads change together, while share
// rows and the project's row stay as they are.
base::Status record_place_move(core::AppState& state, const std::string& place,
                               const std::string& target) {
  const base::Clock& clock = state.services().clock;
  auto connection = state.lock_database();
  sqlite::Db& db = connection->db;
  return in_one_move_transaction(db, [&]() -> base::Status {
    MONTARO_TRY_VOID(mark_link_temporary(db, place, target, clock));
    return places::repoint_pulls(db, place, target, clock);
  });
}

void add_relink(MoveSummary& summary, shares::RelinkSummary relinked) {
  summary.projects += relinked.projects;
  for (std::string& text : relinked.stuck) {
    // The one "not built" text says it for every folder of the move.
    if (text == k_relink_not_built &&
        std::find(summary.stuck.begin(), summary.stuck.end(), text) != summary.stuck.end()) {
      continue;
    }
    summary.stuck.push_back(std::move(text));
  }
}

void log_move(const FolderMoveServices& services, core::AppState& state,
              const FolderMoveRequest& request, const MoveSummary& summary) {
  // Goes by files and not folders, so moving an empty folder is logged as a choice.
  const std::string text = summary.files > 0
                               ? "Moved this project's files on this PC to " + request.target
                               : "Chose the project folder on this PC: " + request.target;
  std::optional<std::string> project = request.project;
  // An empty name and no name both mean the asset library, and the activity entry should carry
  // none.
  if (project && project->empty()) project.reset();
  if (services.log_activity) {
    services.log_activity(state, "structure", text, request.workspace, std::move(project));
  } else {
    core::log_activity(state, "structure", text, request.workspace, std::move(project));
  }
}

// Whether the project's files move: it has a folder other than the new one that is a real folder,
// not itself a link.
bool project_files_move(const FolderMoveRequest& request) {
  if (!request.current) return false;
  // Compares folder keys, so two spellings with the same key count as one folder and aren't moved
  // onto themselves.
  if (places::folder_key(*request.current) == places::folder_key(request.target)) return false;
  std::error_code ec;
  const auto own = fs::symlink_status(*request.current, ec);
  // A missing folder, a link or a failed look all mean that no files move; the new folder is then
  // only made and recorded.
  return !ec && fs::is_directory(own);
}

}  // namespace

base::Status mark_link_temporary(sqlite::Db& db, std::string_view link, std::string_view target,
                                 const base::Clock& clock) {
  // Recording the same link again replaces its target, so the row names the latest move.
  MONTARO_TRY_VOID(places::upsert_link(db, link, target, clock));
  return places::mark_link_temporary(db, link);
}

asio::awaitable<shares::RelinkSummary> relink_moved_folder(const RelinkLibraryProjects& relink,
                                                           core::App& app, core::AppState& state,
                                                           std::string old_folder,
                                                           std::string new_folder) {
  // `relink` is a reference used across the wait, so the caller's services must live until this
  // task ends.
  if (relink) co_return co_await relink(app, state, std::move(old_folder), std::move(new_folder));
  auto library = [&state] { return resolve::library_ready(resolve::resolve_library_root(state)); };
  shares::RelinkSummary none;
  // With no hook installed, the user hears about it only if this PC has a Resolve library whose
  // projects could need relinking. Otherwise the summary stays empty.
  if (co_await runtime::spawn_blocking(app.runtime(), library)) {
    none.stuck.emplace_back(k_relink_not_built);
  }
  co_return none;
}

// `app`, `state` and `services` are references used across many waits and must outlive the task.
// Steps done before a later failure stay done, so each step leaves files and records that agree.
asio::awaitable<base::Result<MoveSummary>> move_project_folder(core::App& app,
                                                               core::AppState& state,
                                                               FolderMoveRequest request,
                                                               const FolderMoveServices& services) {
  MoveSummary summary;
  const fs::path new_path(request.target);
  if (project_files_move(request)) {
    const std::string old_text = *request.current;
    auto select = [&]() -> base::Result<std::vector<places::ShareRow>> {
      auto connection = state.lock_database();
      auto rows = places::all_shares(connection->db);
      if (!rows) return base::fail(base::error_text(rows.error()));
      std::vector<places::ShareRow> moved;
      for (places::ShareRow& row : *rows) {
        // Accepts the old folder and folders below it, but not a neighbour whose name merely
        // begins the same: for /x/Film it takes /x/Film/Day 1 and leaves /x/Film2. Workspace and
        // project aren't compared, since any share below the folder moves with it.
        if (places::same_path(row.folder, old_text)) moved.push_back(std::move(row));
      }
      return moved;
    };
    MONTARO_CO_TRY(auto moved, co_await runtime::spawn_blocking(app.runtime(), select));

    UnwatchedShares unwatched(app);
    // Passes a copy, because `moved` is needed again when the records are written. Watchers have
    // to stop before the files start to move under them.
    co_await unwatched.take(moved);
    // The temporary path made from `old_text` lives until this whole co_await expression ends, so
    // the job's reference to it holds.
    const MoveJob job = co_await run_folder_move_job(app, old_text, new_path, services.move);
    if (job.thrown) {
      co_await unwatched.watch_again(false);
      co_return base::fail(*job.thrown);
    }

    bool recorded = false;
    if (job.moved) {
      // The records change only if the old place now is a link to the target. Until they do, the
      // old texts in the database still reach the files through that link.
      auto leads = [&] {
        const std::optional<std::string> target = folder_link_target(old_text);
        return target && places::folder_key(*target) == places::folder_key(request.target);
      };
      if (co_await runtime::spawn_blocking(app.runtime(), leads)) {
        auto record = [&] { return record_folder_move(state, request, old_text, moved); };
        base::Status written = co_await runtime::spawn_blocking(app.runtime(), record);
        if (!written) {
          // The files have moved but the rows haven't changed, so the shares are watched at their
          // old folders. The write error is the one reported.
          co_await unwatched.watch_again(false);
          co_return base::fail(std::move(written).error());
        }
        recorded = true;
      }
    }
    // Comes before the test for a failed move, so that both outcomes end the hold. After a success
    // it must follow the transaction, because it reads the folders to watch from the rows.
    MONTARO_CO_TRY_VOID(co_await unwatched.watch_again(recorded));
    if (recorded) {
      add_relink(summary, co_await relink_moved_folder(services.relink_library_projects, app, state,
                                                       old_text, request.target));
    }
    if (!job.moved) {
      co_return base::fail("Moving " + old_text +
                           " stopped: " + base::error_text(job.moved.error()));
    }
    summary.folders += 1;
    summary.files += job.moved->files;
    summary.bytes += job.moved->bytes;
  }

  auto make = [&]() -> base::Status {
    std::error_code ec;
    // Does nothing when the file move already made the folder. It comes before the row is written,
    // so a folder that can't be made is never recorded as the project's.
    fs::create_directories(new_path, ec);
    if (ec) return base::fail("Montaro can't use that folder: " + ec.message());
    auto connection = state.lock_database();
    auto decided = places::mark_folder_decided(connection->db, request.workspace,
                                               request.project.value_or(""), request.target);
    if (!decided) return base::fail(base::error_text(decided.error()));
    return {};
  };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), make));

  auto find_places = [&] {
    return places::workspace_folder_places(state, request.workspace, request.docs, request.project,
                                           new_path);
  };
  const std::vector<fs::path> found = co_await runtime::spawn_blocking(app.runtime(), find_places);
  for (const fs::path& place : found) {
    const fs::path normal = places::normal_path(place);
    // A place such as "/" has no last name to keep inside the new folder.
    if (!normal.has_filename()) co_return base::fail("bad folder");
    // The place keeps its own name: /home/u/Downloads/From Bob goes to From Bob in the new folder.
    const fs::path target = new_path / normal.filename();
    const MoveJob job = co_await run_folder_move_job(app, place, target, services.move);
    if (job.thrown) co_return base::fail(*job.thrown);
    if (!job.moved) {
      co_return base::fail("The project folder changed, but moving " + place.string() +
                           " into it stopped: " + base::error_text(job.moved.error()));
    }
    // Each place is recorded before the next one moves, so a failure at the third leaves the first
    // two moved with matching records.
    auto record = [&] { return record_place_move(state, place.string(), target.string()); };
    MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), record));
    add_relink(summary, co_await relink_moved_folder(services.relink_library_projects, app, state,
                                                     place.string(), target.string()));
    summary.folders += 1;
    summary.files += job.moved->files;
    summary.bytes += job.moved->bytes;
  }

  auto tell = [&] {
    // Runs after the last place because the wording depends on the final file count.
    log_move(services, state, request, summary);
    state.services().holdings_changed = true;
    state.services().project_folders_wake.wake();
    shares::emit_shares_changed(state);
  };
  co_await runtime::spawn_blocking(app.runtime(), tell);
  co_return summary;
}

asio::awaitable<base::Result<MoveSummary>> change_project_folder(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project, std::string path, const FolderMoveServices& services) {
  // Refused early without waiting for another change of project folders to end...
  MONTARO_CO_TRY_VOID(co_await check_move(app, state, workspace, project, path));
  co_await state.services().project_folder_lock.async_lock(asio::use_awaitable);
  // Takes over the lock acquired on the line above and releases it when this coroutine ends, on
  // every way out.
  base::AsyncMutex::Guard held(state.services().project_folder_lock);
  // ...and checked again once none can run: the one that held the lock may have changed folders,
  // shares or downloads the first answer relied on.
  MONTARO_CO_TRY(auto checked, co_await check_move(app, state, workspace, project, path));
  // Read under the lock, so no other change of folders can make it out of date before the move
  // uses it as the current folder.
  MONTARO_CO_TRY(auto view, co_await project_folder_view(app, state, workspace, project));
  FolderMoveRequest request{workspace, std::move(project), std::move(view.path),
                            std::move(checked.check.path), std::move(checked.docs)};
  co_return co_await move_project_folder(app, state, std::move(request), services);
}

}  // namespace montaro::project_folders
