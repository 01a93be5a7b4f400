/*
 * Decides which folders should show the icon and has the work on them done off the coroutine's
 * thread. explorer_look gathers the settings, the database rows, the icon and the paths into one
 * ExplorerJob, adds the list of folders marked by earlier runs, and passes it to
 * register_explorer_entry. The list that comes back replaces the stored one, so the next run knows
 * which marks exist. One process-wide lock spans the whole cycle from reading that list to writing
 * it.
 */
#include "app/assets/explorer/explorer_look.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/assets/explorer/bookmarks_file.hpp"
#include "app/assets/explorer/explorer_entry.hpp"
#include "app/assets/explorer/look_folders.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"
#include "platform/platform.hpp"
#include "sqlite/row.hpp"

namespace montaro::assets::explorer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The static is built on first use and shared by every caller in the process, whichever App they
// pass.
base::AsyncMutex& explorer_lock() {
  static base::AsyncMutex lock;
  return lock;
}

// The two columns of `folder_places` the look reads.
struct PlaceHowRow {
  std::string dest;
  std::string how;
};
// The pointer argument only selects the row type and is never read, so it has no name.
constexpr auto sqlite_row(const PlaceHowRow*) {
  return sqlite::row<PlaceHowRow>("PlaceHowRow", sqlite::column("dest", &PlaceHowRow::dest),
                                  sqlite::column("how", &PlaceHowRow::how));
}

// symlink_status looks at the link itself, so a link to a regular file is refused. A missing path
// or an error also gives another type and thus false.
bool plain_file(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() == fs::file_type::regular;
}

// In one hold of the database lock; a read that fails gives nothing.
FolderRows folder_rows(core::AppState& state) {
  FolderRows rows;
  auto connection = state.lock_database();
  // Each of the three reads stands alone: if one fails, its list stays empty and the others are
  // still filled.
  if (auto places = sqlite::query_rows<PlaceHowRow>(
          connection->db, "SELECT " + sqlite::select_list<PlaceHowRow>() + " FROM folder_places"))
    for (auto& row : *places) rows.places.push_back({std::move(row.dest), std::move(row.how)});
  if (auto paths = places::project_folder_paths(connection->db))
    for (auto& row : *paths) rows.project_folders.push_back(std::move(row.path));
  if (auto shares = places::all_shares(connection->db))
    for (auto& row : *shares) rows.share_folders.push_back(std::move(row.folder));
  return rows;
}

// A missing setting gives no lines, and "a\nb" gives "a" and "b". The text after the last line
// break is always added, even when it is empty.
std::vector<std::string> split_lines(const std::optional<std::string>& value) {
  std::vector<std::string> lines;
  if (!value) return lines;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = value->find('\n', at);
    lines.push_back(value->substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return lines;
    at = end + 1;
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::optional<fs::path> running_program_folder() {
  const auto program = platform::running_program();
  if (!program) return std::nullopt;
  return program->parent_path();
}

}  // namespace

EnvRead process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An unset variable gives nullopt, while one set to empty text gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> find_folder_icon() {
  std::vector<fs::path> candidates;
  if (const auto folder = running_program_folder()) {
    // For a program at /usr/bin/montaro this is /usr/share/montaro/icons/montaro-folder.svg.
    candidates.push_back(folder->parent_path() / "share" / "montaro" / "icons" / k_folder_icon);
    candidates.push_back(*folder / k_folder_icon);
  }
#ifdef MONTARO_ICON_DEV_DIR
  candidates.push_back(fs::path(MONTARO_ICON_DEV_DIR) / k_folder_icon);
#endif
  for (const fs::path& candidate : candidates)
    if (plain_file(candidate)) return candidate;
  return std::nullopt;
}

asio::awaitable<void> explorer_look(core::App& app, EnvRead env) {
  const std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  base::AsyncMutex& lock = explorer_lock();
  co_await lock.async_lock(asio::use_awaitable);
  base::AsyncMutex::Guard held(lock);

  // The mere presence of the setting switches the look off; its value is not looked at.
  const bool on = !core::get_setting(*state, k_explorer_off);
  ExplorerJob job;
  job.icon_file = find_folder_icon();
  // With the switch off or no icon found, the job names no folders to mark, but it still carries
  // the old marked list below so that earlier marks can be taken away.
  if (on && job.icon_file) {
    LookFolders folders =
        look_folders(folder_rows(*state), places::downloads_root_dir(*state), system_folders(env));
    job.tree_roots = std::move(folders.trees);
    job.single_folders = std::move(folders.singles);
  }
  job.marked = split_lines(core::get_setting(*state, k_explorer_marked));
  if (on && !state->profile()) job.pane_target = places::downloads_root_dir(*state);
  job.bookmarks = bookmarks_file(env);

  // The closure owns the job, so the blocking thread works on its own data and not on this
  // coroutine's locals.
  auto run = [job = std::move(job)] { return register_explorer_entry(job); };
  const std::optional<std::vector<std::string>> marked =
      co_await runtime::spawn_blocking(app.runtime(), std::move(run));
  // No list means the run could not do its work, so the stored list stays as it was and the marks
  // it names are not forgotten.
  if (!marked) co_return;
  // The database is locked only now, after the last co_await, so it is not held while the disk
  // work runs.
  auto connection = state->lock_database();
  // A failed store leaves the older list for the next run.
  (void)core::write_setting(*connection, k_explorer_marked, joined(*marked));
}

}  // namespace montaro::assets::explorer
