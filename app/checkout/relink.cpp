/*
 * Rewrites folder paths inside the library's Resolve projects after a folder has moved, and builds
 * the tables that map a workspace's paths. Relinking never edits a project in place: it makes an
 * edited copy in a work folder, sets the old project aside, renames the copy to the old name and
 * then updates the matching local records. Database hashes tie these steps together, as they tell
 * whether a record describes the database being replaced. The coroutines at the end run this
 * blocking work on another thread under the library lock, and relink_library_folders doesn't take
 * that lock itself.
 */
#include "app/checkout/relink.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/library_lock.hpp"
#include "app/checkout/local_state.hpp"
#include "base/remove_tree.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/resolve/project_copy.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/resolve_files/project_folder_places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::checkout {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string folder_name(const fs::path& folder) {
  return base::path_text(folder.filename().native());
}

// The library's records of this folder: editable copies by their names, read-only ones too.
struct FolderRecords {
  std::vector<LocalEntry> editable;
  bool read_only = false;
};

// Matches by computing each record's expected folder and comparing paths. Several records can lead
// to one folder, so the editable ones are collected in a list.
FolderRecords records_of(core::AppState& state, const fs::path& root, const fs::path& folder) {
  FolderRecords found;
  for (LocalEntry& entry : all_local_states(state)) {
    if (library_project_folder(root, entry.local) == folder) {
      found.editable.push_back(std::move(entry));
    } else if (read_only_project_folder(root, entry.local) == folder) {
      found.read_only = true;
    }
  }
  return found;
}

// A copy is the only place of this PC's changes unless a record says its database is the one
// last put in place or checked in. A read-only copy is made from a version and kept from none.
AsideCopy aside_kind(const FolderRecords& records, const std::string& old_hash) {
  // A read-only record settles it only when no editable one shares the folder; otherwise a hash
  // has to match. A folder without any record ends as the only copy of changes, the careful
  // answer.
  if (records.read_only && records.editable.empty()) return AsideCopy::in_a_version;
  for (const LocalEntry& entry : records.editable) {
    if (entry.local.db_sha == old_hash) return AsideCopy::in_a_version;
  }
  return AsideCopy::only_copy_of_changes;
}

base::Status rename_into_place(const fs::path& from, const fs::path& to) {
  // With RENAME_NOREPLACE the call fails if something already stands at the target, where a plain
  // rename could replace an empty folder. The old project must therefore be out of the way first.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because building the message below can itself change errno.
    const int err = errno;
    return base::fail(base::Error("moving the relinked copy to " + to.string(),
                                  std::error_code(err, std::generic_category()))
                          .caused_by(std::generic_category().message(err)));
  }
  return {};
}

// Whether the project needs a relinked copy, and the working folders it then gets.
struct Needed {
  bool relink = false;
  // Set only if at least one working folder moved, and then holds all of them, the unmoved ones
  // with their old text.
  std::optional<std::map<std::uint64_t, std::string>> working_folders;
};

// Looks at the working folders first and returns early when one is remapped. Only otherwise is the
// project summary read, and there a single affected media path is enough to decide.
base::Result<Needed> needs_relinking(const fs::path& database, const resolve::RemapTable& table) {
  Needed needed;
  if (auto folders = resolve::project_working_folders(database)) {
    bool moved = false;
    for (auto& [number, text] : *folders) {
      if (auto remapped = resolve::remapped_folder(table, text)) {
        // Edits the map in place, so it can be handed on whole. For a move from "/old" to "/new",
        // a folder the table doesn't cover gives no value and keeps its text.
        text = std::move(*remapped);
        moved = true;
      }
    }
    if (moved) {
      needed.relink = true;
      needed.working_folders = std::move(*folders);
      return needed;
    }
  }
  MONTARO_TRY(auto summary, resolve::project_summary(database));
  for (const std::string& path :
       resolve_files::all_media_paths(summary.timeline_paths, summary.media_pool_paths)) {
    if (resolve::remapped_folder(table, path)) {
      needed.relink = true;
      break;
    }
  }
  return needed;
}

// Relinks one project folder; true when a relinked copy was put in place, false when it needed
// nothing.
base::Result<bool> relink_folder(core::AppState& state, const fs::path& root,
                                 const fs::path& folder, const resolve::RemapTable& table) {
  const fs::path database = folder / "Project.db";
  MONTARO_TRY(auto needed, needs_relinking(database, table));
  if (!needed.relink) return false;

  // Asked only once relinking is known to be needed, so an open project that the move doesn't
  // touch isn't reported as a failure.
  if (resolve::project_db_in_use(folder)) return base::fail("it's open in Resolve");
  // Must be taken while the old database is still in place. It decides how the old copy is set
  // aside and later which records get the new hash.
  MONTARO_TRY(auto old_hash, engine::blobs::sha256_file_hex(database));
  MONTARO_TRY(auto work, make_work_folder(work_folders(root), "moved"));

  resolve::CopyEdits edits;
  edits.remap = table;
  edits.working_folders = std::move(needed.working_folders);
  // Up to here the project folder hasn't been changed, so a failure only has to clear the work
  // folder.
  if (auto copied = resolve::make_project_copy(folder, work, edits); !copied) {
    base::remove_tree_no_follow(work);
    return base::fail(std::move(copied).error());
  }

  const FolderRecords records = records_of(state, root, folder);
  // Frees the folder's name for the rename below. It waits until the copy is finished, which keeps
  // the time without a project under that name short.
  auto aside =
      set_project_aside(root, folder, aside_kind(records, old_hash), state.services().clock);
  if (!aside) {
    base::remove_tree_no_follow(work);
    return base::fail(std::move(aside).error());
  }
  if (auto placed = rename_into_place(work, folder); !placed) {
    // Tries to return the old project to its name, if there was one set aside. The caller gets the
    // error of the move in either case.
    if (*aside) (void)put_aside_back(**aside, folder);
    base::remove_tree_no_follow(work);
    return base::fail(std::move(placed).error());
  }
  base::remove_tree_no_follow(work);

  MONTARO_TRY(auto new_hash, engine::blobs::sha256_file_hex(database));
  // Only records whose database was the one replaced: Montaro's own edit is no change of this
  // PC's, while changes made here before stay changes.
  for (const LocalEntry& entry : records.editable) {
    if (entry.local.db_sha != old_hash) continue;
    update_local_state(state, entry.workspace, entry.project, [&](Local& local) {
      // Checked again on the record as it is now, since the one in records was read before the
      // swap and may have changed meanwhile.
      if (local.db_sha != old_hash) return false;
      local.db_sha = new_hash;
      return true;
    });
  }
  return true;
}

}  // namespace

// Produces two tables from one list of share places: one built from the places directly, the other
// from the project's own pairs of local and portable folders. The places are returned along with
// them.
asio::awaitable<base::Result<WorkspaceRemap>> workspace_remap_table(core::App& app,
                                                                    core::AppState& state,
                                                                    std::string project,
                                                                    std::int64_t workspace) {
  auto fetch = [&state, workspace] {
    return resolve_files::workspace_share_places(state, workspace);
  };
  MONTARO_CO_TRY(auto places, co_await runtime::spawn_blocking(app.runtime(), fetch));
  WorkspaceRemap remap;
  remap.share_table = resolve_files::build_remap_table(places);
  const std::vector<resolve_files::PlacePair> pairs =
      co_await resolve_files::project_folder_places(app, places, workspace, std::move(project));
  std::vector<resolve::FolderPair> folder_pairs;
  folder_pairs.reserve(pairs.size());
  for (const resolve_files::PlacePair& pair : pairs)
    folder_pairs.push_back({pair.local, pair.portable});
  remap.folder_table = resolve::trim_folder_list(std::move(folder_pairs));
  // Moved last, because both tables above are built from this list.
  remap.places = std::move(places);
  co_return remap;
}

// One project's failure doesn't stop the others. It's noted by folder name and reason, such as
// "Film (it's open in Resolve)", and a project that needed nothing appears in neither the count
// nor the failures.
RelinkReport relink_library_folders(core::AppState& state, const fs::path& root,
                                    const std::string& old_folder, const std::string& new_folder) {
  RelinkReport report;
  const resolve::RemapTable table = resolve::trim_folder_list({{old_folder, new_folder}});
  if (table.folders.empty()) return report;  // an old folder of nothing but separators
  for (const fs::path& folder : library_project_folders(root)) {
    auto relinked = relink_folder(state, root, folder, table);
    if (!relinked) {
      report.failures.push_back(folder_name(folder) + " (" + relinked.error().full_text() + ")");
    } else if (*relinked) {
      report.relinked += 1;
    }
  }
  // Sent once after the loop, however many projects were relinked, and not at all if none was.
  if (report.relinked > 0) (void)state.events().emit("versions-changed", "null");
  return report;
}

asio::awaitable<RelinkReport> relink_library_projects(core::App& app, core::AppState& state,
                                                      std::string old_folder,
                                                      std::string new_folder) {
  // Runs as blocking work because it reads the disk. symlink_status doesn't follow links, so if
  // the folder above the projects is missing or is itself a link, there's no root and the report
  // comes back empty.
  auto find = [&state]() -> std::optional<fs::path> {
    fs::path root = resolve::resolve_library_root(state);
    std::error_code ec;
    const fs::file_status above =
        fs::symlink_status(resolve::library_projects_folder(root).parent_path(), ec);
    if (ec || !fs::is_directory(above)) return std::nullopt;
    return root;
  };
  const std::optional<fs::path> root = co_await runtime::spawn_blocking(app.runtime(), find);
  if (!root) co_return RelinkReport{};

  base::AsyncMutex& lock = library_lock(state);
  co_await lock.async_lock(asio::use_awaitable);
  // Lives in the coroutine's frame until the co_return below has its result, so the lock spans the
  // whole relinking and not just its start.
  base::AsyncMutex::Guard held(lock);
  // Capturing by reference works because the coroutine stays suspended, with its parameters alive,
  // until this has run.
  auto relink = [&] { return relink_library_folders(state, *root, old_folder, new_folder); };
  co_return co_await runtime::spawn_blocking(app.runtime(), relink);
}

shares::RelinkSummary relink_summary(RelinkReport report) {
  return shares::RelinkSummary{report.relinked, std::move(report.failures)};
}

// Takes the folders by value, since a coroutine can outlive the arguments it was called with, and
// moves them on into the next one.
asio::awaitable<shares::RelinkSummary> relink_moved_library_projects(core::App& app,
                                                                     core::AppState& state,
                                                                     std::string old_folder,
                                                                     std::string new_folder) {
  co_return relink_summary(
      co_await relink_library_projects(app, state, std::move(old_folder), std::move(new_folder)));
}

}  // namespace montaro::checkout
