/*
 * Decides whether a proposed folder may hold a project and measures what moving there would take.
 * The typed path is normalised first, then the current folder is looked up, and a blocking task
 * gathers the facts, applies the rules and lists the download places. A second blocking task
 * compares the folders, unless the proposed one is the current one. Rules compare folder keys, not
 * raw paths, so both sides must go through places::folder_key before they meet.
 */
#include "app/project_folders/placement.hpp"

#include <exception>
#include <map>
#include <system_error>

#include "app/core/adapted_texts.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/project_folders/folder_view.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "platform/drives.hpp"

namespace montaro::project_folders {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_whole_drive = "Choose a folder, not a whole drive.";
constexpr std::string_view k_own_data = "That folder holds Montaro's own data. Choose another.";
constexpr std::string_view k_downloads_root =
    "That is where all downloads go, or holds it. Choose a folder for this project only.";
constexpr std::string_view k_around_current =
    "Choose a folder that isn't inside this project's folder now, and doesn't hold it.";
constexpr std::string_view k_other_project =
    "Another project uses that folder. Give each project its own.";
constexpr std::string_view k_shared_already =
    " is shared from this PC already, and one folder can't be inside the other. Choose another.";

// Symmetric: true when either folder holds the other or both are the same, so "/work" and
// "/work/Ep 2" nest in either order.
bool nested(std::string_view a, std::string_view b) {
  return is_same_or_inside(a, b) || is_same_or_inside(b, a);
}

// The path itself when something is there, else its nearest parent that is: where a folder not
// made yet would live.
fs::path existing_ancestor(fs::path path) {
  std::error_code ec;
  // symlink_status makes a link whose target is missing count as something there. The
  // has_relative_path test ends the climb at "/". With only /mnt/data present, /mnt/data/x/y gives
  // /mnt/data.
  while (!fs::exists(fs::symlink_status(path, ec)) && path.has_relative_path()) {
    path = path.parent_path();
  }
  return path;
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
// folder not made yet gets a key too. On an error the path as named is used, so there is always a
// key to compare.
std::string real_key(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return places::folder_key(base::path_text((ec ? path : real).native()));
}

// Relative path to size, by the relative path's bytes. A folder that can't be walked is empty.
using FolderFiles = std::map<std::string, std::uint64_t>;

FolderFiles folder_files(const fs::path& folder) {
  FolderFiles files;
  auto walked = engine::blobs::walk_folder(folder);
  if (!walked) return files;
  for (const auto& entry : *walked) {
    // Entries without metadata have no size to compare or add up and are left out of the counts.
    if (entry.has_metadata) files.emplace(entry.relative, entry.size);
  }
  return files;
}

// A folder the move would empty or fill: only a real directory, never one reached by a link.
FolderFiles listed_folder(const fs::path& folder) {
  std::error_code ec;
  // symlink_status doesn't follow a link, so a link to a folder isn't a directory here and lists
  // as empty, as do a plain file and a missing path.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(status)) return {};
  return folder_files(folder);
}

std::uint64_t total_bytes(const FolderFiles& files) {
  std::uint64_t total = 0;
  for (const auto& [path, size] : files) total += size;
  return total;
}

PlacementFacts read_facts(core::AppState& state, const std::string& proposed,
                          const std::optional<std::string>& current) {
  PlacementFacts facts;
  facts.current = current;
  const fs::path data = state.data_folder();
  // Both forms are kept because a proposed path may match the data folder by its name or only once
  // links are resolved.
  facts.own_data = {places::folder_key(base::path_text(data.native())), real_key(data)};
  facts.proposed_real = real_key(fs::path(proposed));
  if (auto root = places::downloads_root_dir(state)) {
    facts.downloads_root = base::path_text(root->native());
  }
  for (const auto& drive : platform::fixed_drives()) facts.drive_roots.push_back(drive.root);
  // Taken after the path and drive look-ups, so the lock covers just the two list reads.
  auto connection = state.lock_database();
  // Lists that can't be read count as empty: their rules are then met.
  if (auto rows = places::project_folder_paths(connection->db)) facts.project_folders = *rows;
  if (auto rows = places::all_shares(connection->db)) facts.shares = *rows;
  return facts;
}

// The rules met: the download places that would move along.
base::Result<std::vector<fs::path>> prepare_check(core::AppState& state, std::int64_t workspace,
                                                  const std::optional<std::string>& project,
                                                  const std::string& proposed,
                                                  const std::optional<std::string>& current) {
  const PlacementFacts facts = read_facts(state, proposed, current);
  // The rules run before the service request, so a refused folder doesn't cost one. A missing
  // project is compared as the empty string.
  if (auto refused = placement_refusal(proposed, facts, workspace, project.value_or(""))) {
    return base::fail(std::move(*refused));
  }
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto docs, documents::workspace_docs(client, server::WorkspaceId(workspace)));
  std::optional<fs::path> current_path;
  if (current) current_path = fs::path(*current);
  return places::workspace_folder_places(state, workspace, docs, project, current_path);
}

bool same_file_system(const std::optional<std::string>& current, const std::string& proposed) {
  // False also stands for "can't tell": the free space is then looked at rather than assumed to be
  // enough.
  if (!current) return false;
  auto same = engine::blobs::same_volume(existing_ancestor(fs::path(*current)),
                                         existing_ancestor(fs::path(proposed)));
  return same && *same;
}

}  // namespace

bool is_same_or_inside(std::string_view a, std::string_view b) {
  return a == b || places::key_inside(a, b);
}

std::string proposed_path_text(std::string_view typed) {
  std::string text(base::trim_white_space(typed));
  // Anything not absolute here, such as "Edits/Ep 12/" or "D:\Edits\", is only trimmed;
  // placement_refusal turns it down later.
  if (!text.starts_with('/')) return text;
  // Runs of "/" are one separator here, at the start too (the library keeps a leading "//").
  std::string single;
  for (char c : text) {
    if (c != '/' || !single.ends_with('/')) single += c;
  }
  return base::path_text(places::normal_path(fs::path(single)).native());
}

std::optional<std::string> placement_refusal(const std::string& proposed,
                                             const PlacementFacts& facts, std::int64_t workspace,
                                             std::string_view project) {
  const std::string key = places::folder_key(proposed);
  // A file system's mount point is this PC's form of a whole drive.
  bool whole = key == "/";
  // Only the mount point itself is refused; /mnt/data/Edits passes when /mnt/data is a root.
  for (const auto& root : facts.drive_roots) whole = whole || key == places::folder_key(root);
  if (whole) return std::string(k_whole_drive);
  // From here on the key belongs to an absolute path, which the comparisons below count on.
  if (!proposed.starts_with('/')) return std::string(core::k_choose_project_folder_drive);

  for (const auto& own : facts.own_data) {
    // Tried against the path as typed and with its links resolved, so a link leading into the data
    // folder is caught as well.
    if (nested(own, key) || (facts.proposed_real && nested(own, *facts.proposed_real))) {
      return std::string(k_own_data);
    }
  }
  // One direction only: with the root at /dl, both /dl and / would be around it, but /dl/Solo
  // inside it is allowed.
  if (facts.downloads_root && is_same_or_inside(places::folder_key(*facts.downloads_root), key)) {
    return std::string(k_downloads_root);
  }
  std::optional<std::string> current_key;
  if (facts.current) current_key = places::folder_key(*facts.current);
  // The current folder itself passes, since keeping it is no move; only a folder strictly inside
  // or around it is refused.
  if (current_key && *current_key != key && nested(*current_key, key)) {
    return std::string(k_around_current);
  }
  for (const auto& row : facts.project_folders) {
    // Workspace and project must both match, as the same project id in another workspace is a
    // different project.
    if (row.workspace_id == workspace && row.project == project) continue;
    if (nested(places::folder_key(row.path), key)) return std::string(k_other_project);
  }
  for (const auto& share : facts.shares) {
    const std::string share_key = places::folder_key(share.folder);
    // A share in the project's folder moves with it.
    if (current_key && is_same_or_inside(share_key, *current_key)) continue;
    if (nested(share_key, key)) return share.folder + std::string(k_shared_already);
  }
  return std::nullopt;
}

boost::asio::awaitable<base::Result<FolderCheck>> validate_project_folder(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project, std::string path) {
  // An empty project means none, so the calls below see a single form of it.
  if (project && project->empty()) project.reset();
  const std::string proposed = proposed_path_text(path);
  MONTARO_CO_TRY(auto view, co_await project_folder_view(app, state, workspace, project));
  const std::optional<std::string> current = view.path;

  // Captures by reference are sound because the coroutine awaits the task before its locals go.
  auto prepare = [&] { return prepare_check(state, workspace, project, proposed, current); };
  MONTARO_CO_TRY(auto moving_places, co_await runtime::spawn_blocking(app.runtime(), prepare));

  FolderCheck check;
  check.path = proposed;
  // Same folder, nothing to move: the counters stay 0 and neither folder is listed.
  if (current && places::folder_key(*current) == places::folder_key(proposed)) co_return check;

  auto compare = [&]() -> FolderCheck {
    const bool same_drive = same_file_system(current, proposed);
    return compare_folders_task(proposed, current, moving_places, same_drive, check);
  };
  std::string failed;
  try {
    co_return co_await runtime::spawn_blocking(app.runtime(), compare);
  } catch (const std::exception& e) {
    // An exception from the comparison comes back as an error result with its text, or a stock
    // sentence when the text is empty.
    failed = e.what();
  }
  co_return base::fail(failed.empty() ? std::string("the folder comparison failed") : failed);
}

FolderCheck compare_folders_task(const std::string& proposed,
                                 const std::optional<std::string>& current,
                                 const std::vector<fs::path>& places, bool same_drive,
                                 FolderCheck check) {
  const FolderFiles there = listed_folder(fs::path(proposed));
  const FolderFiles here = current ? listed_folder(fs::path(*current)) : FolderFiles{};
  check.there_files = there.size();
  check.there_bytes = total_bytes(there);
  check.move_files = here.size();
  check.move_bytes = total_bytes(here);
  for (const auto& [relative, size] : here) {
    auto found = there.find(relative);
    // Only sizes are compared, so files with equal size and different content aren't reported. The
    // map's order puts the clashes in path order.
    if (found != there.end() && found->second != size) check.clashes.push_back(relative);
  }
  for (const auto& place : places) {
    // Files of the download places add to what moves but aren't checked for clashes.
    const FolderFiles files = folder_files(place);
    check.move_files += files.size();
    check.move_bytes += total_bytes(files);
  }
  // An empty folder on the same file system takes the files by renaming them.
  if (there.empty() && same_drive) return check;
  // The folder may not exist yet, so its nearest existing parent is asked. With 100 bytes to move
  // and 70 free the shortfall is 30; if the free space can't be read it stays 0.
  if (auto free = engine::blobs::free_bytes(existing_ancestor(fs::path(proposed)))) {
    if (check.move_bytes > *free) check.short_bytes = check.move_bytes - *free;
  }
  return check;
}

}  // namespace montaro::project_folders
