// The folders: every project folder and each download's parent take the look with the folders
// below them; the workspace folders inside the downloads root, each place and each share folder of
// this PC take it alone, so the downloads root, the home and the system's folders never do.

#include "app/assets/explorer/explorer_look.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/assets/explorer/bookmarks_file.hpp"
#include "app/assets/explorer/explorer_entry.hpp"
#include "app/assets/explorer/folder_keys.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"
#include "sqlite/row.hpp"

namespace montaro::assets::explorer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

base::AsyncMutex& explorer_lock() {
  static base::AsyncMutex lock;
  return lock;
}

struct PlaceHowRow {
  std::string dest;
  std::string how;
};
constexpr auto sqlite_row(const PlaceHowRow*) {
  return sqlite::row<PlaceHowRow>("PlaceHowRow", sqlite::column("dest", &PlaceHowRow::dest),
                                  sqlite::column("how", &PlaceHowRow::how));
}

struct Gathered {
  std::vector<fs::path> trees;    // list A
  std::vector<fs::path> singles;  // list W
};

bool plain_file(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() == fs::file_type::regular;
}

bool has_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return !parent.empty() && parent != path;
}

// Keeps the folders that may carry the look, sorted by key without repeats.
std::vector<fs::path> eligible(std::vector<fs::path> folders, const std::optional<std::string>& root,
                               const std::vector<SystemFolder>& system) {
  std::erase_if(folders, [&](const fs::path& p) { return !path_is_under(root, system, p); });
  std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return folder_key(a) < folder_key(b);
  });
  folders.erase(std::unique(folders.begin(), folders.end(),
                            [](const fs::path& a, const fs::path& b) {
                              return folder_key(a) == folder_key(b);
                            }),
                folders.end());
  return folders;
}

Gathered gather(core::AppState& state, const std::optional<fs::path>& downloads_root,
                const EnvRead& env) {
  std::vector<PlaceHowRow> places;
  std::vector<places::ProjectFolderPathRow> project_paths;
  std::vector<places::ShareRow> shares;
  {
    auto connection = state.lock_database();
    if (auto rows = sqlite::query_rows<PlaceHowRow>(
            connection->db, "SELECT " + sqlite::select_list<PlaceHowRow>() + " FROM folder_places"))
      places = std::move(*rows);
    if (auto rows = places::project_folder_paths(connection->db)) project_paths = std::move(*rows);
    if (auto rows = places::all_shares(connection->db)) shares = std::move(*rows);
  }
  Gathered g;
  for (const auto& row : project_paths) g.trees.emplace_back(row.path);
  for (const auto& row : places) {
    if (row.how == "download" && has_parent(row.dest)) g.trees.push_back(fs::path(row.dest).parent_path());
  }
  if (downloads_root) {
    const std::string root_key = folder_key(*downloads_root);
    for (const fs::path& x : g.trees) {
      if (!has_parent(x) || !has_parent(x.parent_path())) continue;
      if (folder_key(x.parent_path().parent_path()) == root_key) g.singles.push_back(x.parent_path());
    }
  }
  for (const auto& row : places) g.trees.emplace_back(row.dest);
  for (const auto& row : shares) g.trees.emplace_back(row.folder);

  const std::optional<std::string> root_key =
      downloads_root ? std::optional<std::string>(folder_key(*downloads_root)) : std::nullopt;
  const std::vector<SystemFolder> system = system_folders(env);
  g.trees = eligible(std::move(g.trees), root_key, system);
  g.singles = eligible(std::move(g.singles), root_key, system);
  return g;
}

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
  std::error_code failed;
  const fs::path program = fs::read_symlink("/proc/self/exe", failed);
  if (failed || program.empty()) return std::nullopt;
  return program.parent_path();
}

}  // namespace

EnvRead process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<fs::path> find_folder_icon() {
  std::vector<fs::path> candidates;
  if (const auto folder = running_program_folder()) {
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

  const bool on = !core::get_setting(*state, k_explorer_off);
  ExplorerJob job;
  job.icon_file = find_folder_icon();
  if (on && job.icon_file) {
    Gathered g = gather(*state, places::downloads_root_dir(*state), env);
    job.tree_roots = std::move(g.trees);
    job.single_folders = std::move(g.singles);
  }
  job.marked = split_lines(core::get_setting(*state, k_explorer_marked));
  if (on && !state->profile()) job.pane_target = places::downloads_root_dir(*state);
  job.bookmarks = bookmarks_file(env);

  auto run = [job = std::move(job)] { return register_explorer_entry(job); };
  const std::optional<std::vector<std::string>> marked =
      co_await runtime::spawn_blocking(app.runtime(), std::move(run));
  if (!marked) co_return;
  auto connection = state->lock_database();
  // A failed store leaves the older list for the next run.
  (void)core::write_setting(*connection, k_explorer_marked, joined(*marked));
}

}  // namespace montaro::assets::explorer
