#include "app/shares/share_move.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/folder_compare.hpp"
#include "app/places/folder_links.hpp"
#include "app/resolve/resolve_error.hpp"
#include "app/resolve/resolve_process.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/places/own_folders.hpp"
#include "app/places/path_match.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_texts.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/watch_share.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::shares {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_no_longer_shared = "That folder is no longer shared.";

// The form of a folder's path that is stored, compared and shown.
std::string display_text(const fs::path& folder) { return places::normal_path(folder).string(); }

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// What the commands read of a share's entry.
struct Seen {
  std::string folder;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
  std::vector<engine::blobs::FileEntry> files;
  bool auto_share = false;
};

std::optional<Seen> look_up(core::AppState& state, std::int64_t share_id) {
  auto held = state.share_table().lock_blocking();
  auto found = held->find(share_id);
  if (found == held->end()) return std::nullopt;
  const core::ShareEntry& entry = found->second;
  Seen seen{entry.folder, entry.workspace_id, entry.project, {}, entry.auto_share};
  if (entry.snapshot) seen.files = entry.snapshot->files;
  return seen;
}

// Takes the entry out of the table; the caller drops it after the table is let go, since that
// joins its watcher's thread.
std::optional<core::ShareEntry> take_entry(core::AppState& state, std::int64_t share_id) {
  auto held = state.share_table().lock_blocking();
  auto found = held->find(share_id);
  if (found == held->end()) return std::nullopt;
  core::ShareEntry entry = std::move(found->second);
  held->erase(found);
  return entry;
}

RelinkSummary relink(const ShareMoveHooks& hooks, core::AppState& state,
                     const std::string& old_folder, const std::string& new_folder) {
  return hooks.relink_library_projects
             ? hooks.relink_library_projects(state, old_folder, new_folder)
             : RelinkSummary{};
}

void log(const ShareMoveHooks& hooks, core::AppState& state, const std::string& text,
         std::optional<std::int64_t> workspace, std::optional<std::string> project) {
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
    auto connection = state->lock_database();
    sqlite::Db& db = connection->db;
    auto set = set_share_folder(db, share_id, new_folder, old_folder);
    if (!set) return base::fail(base::error_text(set.error()));
    auto rows = stored_shares(db);
    if (!rows) return base::fail(base::error_text(rows.error()));
    const std::string inside = old_folder + "/";
    for (const StoredShare& row : *rows) {
      if (row.id == share_id) continue;
      std::string moved;
      if (row.folder == old_folder) {
        moved = new_folder;
      } else if (row.folder.size() > inside.size() && row.folder.starts_with(inside)) {
        moved = new_folder + row.folder.substr(old_folder.size());
      } else {
        continue;
      }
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

base::Result<Located> find_share_again(const std::shared_ptr<core::AppState>& state,
                                       std::int64_t share_id, std::string_view path) {
  const std::optional<fs::path> chosen = places::chosen_folder(path);
  if (!chosen) return base::fail("Choose a folder on this PC.");
  // Repointed there, the share would publish this PC's own files.
  if (places::overlaps_own_folders(*state, *chosen)) return base::fail(std::string(places::k_own_data_folder));
  const std::string chosen_text = display_text(*chosen);

  std::optional<Seen> share = look_up(*state, share_id);
  if (!share) return base::fail(std::string(k_no_longer_shared));
  if (is_folder(share->folder)) {
    return base::fail("Montaro can still see this folder at " + share->folder + ".");
  }
  {
    auto connection = state->lock_database();
    auto rows = stored_shares(connection->db);
    if (!rows) return base::fail(base::error_text(rows.error()));
    for (const StoredShare& row : *rows) {
      if (row.id != share_id && places::same_folder_text(display_text(row.folder), chosen_text)) {
        return base::fail("That folder is already shared on its own.");
      }
    }
  }

  places::LocalMatch counts;
  try {
    counts = places::compare_local_folder(share->files, *chosen);
  } catch (const std::exception& failure) {
    return base::fail(failure.what());
  }
  const std::uint64_t total = share->files.size();
  if (counts.matched == 0) {
    return base::fail("None of the " + std::to_string(total) + " files of " + share->folder +
                      " are in that folder (checked with SHA-256).");
  }

  std::vector<std::string> former;
  {
    auto connection = state->lock_database();
    auto paths = share_former_paths(connection->db, share_id);
    if (paths) former = std::move(paths).value();
  }
  FolderMatch match{counts.matched, total, counts.differ, 0, {}};
  match.links = places::restore_links(*state, share->folder, chosen_text, former);

  take_entry(*state, share_id).reset();
  return Located{std::move(*share), *chosen, chosen_text, std::move(match)};
}

void tell_located(const std::shared_ptr<core::AppState>& state, const ShareMoveHooks& hooks,
                  Located& located) {
  const Seen& share = located.share;
  FolderMatch& match = located.match;
  match.resolve = relink(hooks, *state, share.folder, located.chosen_text);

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

base::Result<Moved> move_folder(const std::shared_ptr<core::AppState>& state,
                                std::int64_t share_id, std::string_view parent_text,
                                const ShareMoveHooks& hooks) {
  const std::optional<fs::path> parent = places::chosen_folder(parent_text);
  if (!parent) return base::fail("Choose a folder on a drive of this PC.");
  if (resolve::resolve_running()) {
    return base::fail(base::Error("Close DaVinci Resolve first: it may be using these files.",
                                  resolve::ResolveError::running));
  }

  std::optional<Seen> share = look_up(*state, share_id);
  if (!share || share->auto_share) return base::fail(std::string(k_no_longer_shared));
  const fs::path folder_path = places::normal_path(share->folder);
  if (!folder_path.has_filename()) return base::fail("bad folder");
  const fs::path target = *parent / folder_path.filename();
  const std::string target_text = display_text(target);
  if (places::same_folder_text(target_text, display_text(folder_path))) {
    return base::fail("It is in that folder already.");
  }
  // Judged by where the folder would land: a parent that merely holds the data folder somewhere
  // below (the home folder) is a fine place, one inside it is not.
  if (places::overlaps_own_folders(*state, target)) return base::fail(std::string(places::k_own_data_folder));

  share = look_up(*state, share_id);
  if (!share) return base::fail(std::string(k_no_longer_shared));
  const std::string folder = share->folder;

  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::directory_iterator listing(target, ec);
    if (!ec && listing != fs::directory_iterator()) {
      return base::fail(target_text + " already exists and isn't empty.");
    }
  }

  // Not watched or published while its files move.
  std::optional<core::ShareEntry> kept = take_entry(*state, share_id);
  base::Result<places::MovedFiles> moved = places::MovedFiles{};
  try {
    moved = places::move_folder_with_links(folder, target, hooks.move);
  } catch (const std::exception& failure) {
    kept.reset();
    return base::fail(failure.what());
  }
  if (!moved) {
    if (kept) {
      std::optional<core::ShareEntry> newer;  // dropped after the table is let go
      auto held = state->share_table().lock_blocking();
      auto [it, inserted] = held->try_emplace(share_id);
      if (inserted)
        it->second = std::move(*kept);
      else
        newer = std::move(kept);
    }
    return base::fail("Moving " + folder + " stopped: " + base::error_text(moved.error()));
  }
  kept.reset();
  return Moved{std::move(*share), *parent, target, target_text, std::move(*moved)};
}

core::MoveSummary tell_moved(const std::shared_ptr<core::AppState>& state,
                             const ShareMoveHooks& hooks, const Moved& done) {
  const std::string& folder = done.share.folder;
  const std::string& target_text = done.target_text;
  {
    auto connection = state->lock_database();
    if (places::upsert_link(connection->db, folder, target_text, state->services().clock)) {
      (void)places::mark_link_temporary(connection->db, folder);
    }
  }
  const RelinkSummary resolve = relink(hooks, *state, folder, target_text);
  log(hooks, *state,
      "Moved " + folder_label(folder) + " to " + folder_label(done.parent.string()) +
          ", every file verified",
      done.share.workspace, std::nullopt);
  emit_shares_changed(*state);
  state->services().holdings_changed = true;
  return core::MoveSummary{1, done.files.files, done.files.bytes, resolve.projects,
                           resolve.stuck};
}

}  // namespace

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
  for (Carried& other : *carried) {
    // Dropping the entry joins its watcher's thread.
    auto stop = [&] { take_entry(*state, other.id).reset(); };
    co_await runtime::spawn_blocking(app.runtime(), stop);
    co_await watch_share(app, other.id, std::move(other.folder), other.workspace,
                         std::move(other.project));
  }
  co_await mark_share_dirty(*state, share_id);
  co_return base::Status();
}

boost::asio::awaitable<base::Result<FolderMatch>> locate_share(core::App& app,
                                                               std::int64_t share_id,
                                                               std::string path,
                                                               const ShareMoveHooks& hooks) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(k_no_longer_shared));
  auto find = [&] { return find_share_again(state, share_id, path); };
  auto located = co_await runtime::spawn_blocking(app.runtime(), find);
  if (!located) co_return base::fail(std::move(located).error());
  const Seen& share = located->share;
  auto repointed = co_await repoint_share(app, share_id, share.workspace, share.project,
                                          share.folder, located->chosen);
  if (!repointed) co_return base::fail(std::move(repointed).error());
  auto tell = [&] { tell_located(state, hooks, *located); };
  co_await runtime::spawn_blocking(app.runtime(), tell);
  co_return std::move(located->match);
}

boost::asio::awaitable<base::Result<core::MoveSummary>> move_shared_folder(
    core::App& app, std::int64_t share_id, std::string parent, const ShareMoveHooks& hooks) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(k_no_longer_shared));
  auto move = [&] { return move_folder(state, share_id, parent, hooks); };
  auto moved = co_await runtime::spawn_blocking(app.runtime(), move);
  if (!moved) co_return base::fail(std::move(moved).error());
  const Seen& share = moved->share;
  auto repointed = co_await repoint_share(app, share_id, share.workspace, share.project,
                                          share.folder, moved->target);
  if (!repointed) co_return base::fail(std::move(repointed).error());
  auto tell = [&] { return tell_moved(state, hooks, *moved); };
  co_return co_await runtime::spawn_blocking(app.runtime(), tell);
}

}  // namespace montaro::shares
