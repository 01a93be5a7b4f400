/*
 * Carries out a pending offload check from its nonce to the final counts. The check is taken from
 * its slot first, so a refusal because Resolve runs uses it up as well. Folder destinations are
 * looked up in the database before the blocking work starts, and that work deletes the files,
 * tidies the folders and notes which copies are gone. Back in the coroutine, the rows of those
 * copies are removed, then the activity is logged and the change announced.
 */
#include "app/storage/offload_now.hpp"

#include <exception>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/resolve/resolve_error.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/shares_changed.hpp"

namespace montaro::storage {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The project folder when every root lies in it (or there is none), else the downloads root.
std::optional<fs::path> stop_folder(core::AppState& state, const PendingOffload& pending,
                                    const std::vector<fs::path>& roots) {
  // The path is copied out of the block, so the database connection is held for the lookup alone.
  std::optional<std::string> project_path;
  {
    auto connection = state.lock_database();
    auto row =
        places::project_folder_row(connection->db, pending.workspace, pending.project.value_or(""));
    // A failed lookup is treated like a missing row: the downloads root becomes the stop.
    if (row && *row) project_path = (*row)->path;
  }
  if (project_path) {
    const std::string key = places::folder_key(*project_path);
    // One stop serves all roots, so a single root outside rules the project folder out. With the
    // project at /p, roots /p/a and /d/b give the downloads root; /p/a is then still removed when
    // empty, but its parents are not.
    const bool all_inside = std::all_of(roots.begin(), roots.end(), [&](const fs::path& root) {
      const std::string root_key = places::folder_key(root.string());
      return root_key == key || places::key_inside(root_key, key);
    });
    if (all_inside) return fs::path(*project_path);
  }
  return places::downloads_root_dir(state);
}

}  // namespace

asio::awaitable<base::Status> refuse_while_resolve_runs(core::App& app,
                                                        const ResolveRunning& running) {
  // `running` is held by reference while the pool works, so the caller's function must live until
  // the await ends; offload_now keeps its own copy as a parameter.
  auto ask = [&running] { return running(); };
  if (co_await runtime::spawn_blocking(app.runtime(), ask)) {
    co_return base::fail(base::Error("Close DaVinci Resolve first: it may be using these files.",
                                     resolve::ResolveError::running));
  }
  co_return base::Status{};
}

std::string offloaded_text(std::uint64_t files) {
  return "Offloaded " + (files == 1 ? std::string("1 file") : std::to_string(files) + " files") +
         " from this PC";
}

asio::awaitable<base::Result<OffloadCounts>> offload_now(core::App& app, core::AppState& state,
                                                         std::string nonce, base::Timers& timers,
                                                         PendingOffloadSlot& slot,
                                                         ResolveRunning resolve_running) {
  std::optional<PendingOffload> pending = slot.take(nonce, timers.now());
  if (!pending) co_return base::fail(k_check_expired);
  if (auto refused = co_await refuse_while_resolve_runs(app, resolve_running); !refused) {
    co_return base::fail(std::move(refused).error());
  }
  std::vector<fs::path> roots;
  // Several files of one folder add the same root again; offload_delete_task removes the
  // duplicates. A file without a known destination is still deleted, but adds no folder to tidy.
  for (const OffloadCandidate& c : pending->confirmed) {
    auto connection = state.lock_database();
    auto dest = places::folder_place_dest(connection->db, pending->workspace, c.doc_id);
    if (dest && *dest) roots.emplace_back(**dest);
  }
  const std::optional<fs::path> stop = stop_folder(state, *pending, roots);
  std::vector<DeleteItem> items;
  items.reserve(pending->confirmed.size());
  for (const OffloadCandidate& c : pending->confirmed)
    items.push_back({c.local, c.sha256, c.path, c.size});

  // Which copies are gone afterwards is read there too: their rows go, the others' stay.
  struct Done {
    OffloadCounts counts;
    // Runs parallel to pending->confirmed, index by index.
    std::vector<bool> gone;
  };
  // `confirmed` is a reference into `pending`, which stays alive in the suspended coroutine until
  // the work is done. The items and roots are moved out when it runs, so it can run only once.
  auto work = [items = std::move(items), roots = std::move(roots), stop,
               &confirmed = pending->confirmed]() mutable {
    Done done{offload_delete_task(std::move(items), std::move(roots), stop), {}};
    for (const OffloadCandidate& c : confirmed) {
      std::error_code ec;
      // Read from the disk rather than from the counts: a copy already missing beforehand is
      // listed in `changed`, yet its row goes too. A link in the copy's place counts as present.
      done.gone.push_back(!fs::exists(fs::symlink_status(c.local, ec)));
    }
    return done;
  };
  Done done;
  try {
    done = co_await runtime::spawn_blocking(app.runtime(), work);
  } catch (const std::exception& e) {
    co_return base::fail(e.what());
  }
  for (std::size_t i = 0; i < pending->confirmed.size(); ++i) {
    if (!done.gone[i]) continue;
    const OffloadCandidate& c = pending->confirmed[i];
    auto connection = state.lock_database();
    (void)connection->db.run(
        "DELETE FROM received WHERE workspace_id = ?1 AND doc_id = ?2 AND path = ?3",
        pending->workspace, c.doc_id, c.path);
  }
  const OffloadCounts& counts = done.counts;
  // Logged and announced even when no file was deleted, with "0 files" in the text.
  core::log_activity(state, "offloaded", offloaded_text(counts.files), pending->workspace,
                     pending->project);
  state.services().holdings_changed = true;
  shares::emit_shares_changed(state);
  co_return counts;
}

}  // namespace montaro::storage
