/*
 * Brings the folder look in line with a job in a fixed order: the bookmark line, a check that the
 * session keeps metadata, removal from marked folders no longer wanted, marking of the wanted
 * ones, and a fresh read to build the returned list. The marker key is what ties the steps
 * together: it decides which icons may be replaced or removed and which folders are listed.
 * Failures on one folder do not stop the others.
 */
#include "app/assets/explorer/explorer_entry.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "app/assets/explorer/bookmarks_file.hpp"
#include "app/assets/explorer/bookmarks_line.hpp"
#include "app/assets/explorer/folder_keys.hpp"
#include "app/assets/explorer/wanted_folders.hpp"
#include "base/log.hpp"
#include "platform/folder_metadata.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_log = "explorer";
constexpr const char* k_marker_value = "1";

const std::vector<std::string>& look_keys() {
  static const std::vector<std::string> keys{k_icon_key, k_marker_key};
  return keys;
}

// symlink_status does not follow links, so a link to a folder is not a real folder here and gets
// no look.
bool real_folder_at(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() == fs::file_type::directory;
}

// Something is at the path, or a link whose target is gone.
bool anything_at(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() != fs::file_type::not_found && !failed;
}

// A failed read counts as no marker, so such a folder drops out of the returned list.
bool carries_marker(const MetadataStore& store, const fs::path& folder) {
  if (!anything_at(folder)) return false;
  auto found = store.read(folder, look_keys());
  return found && found->contains(k_marker_key);
}

// The first failing step ends the work on this folder; what was done stays.
void give_look(const MetadataStore& store, const fs::path& folder, const std::string& icon) {
  if (!real_folder_at(folder)) return;
  auto found = store.read(folder, look_keys());
  if (!found) return;
  const bool ours = found->contains(k_marker_key);
  const auto current_icon = found->find(k_icon_key);
  if (!ours && current_icon != found->end()) return;  // someone else's icon
  // A marked folder whose icon is already right is left without a write, so repeated runs change
  // nothing. A marker without an icon, as left by a failed icon write, falls through and gets its
  // icon.
  if (ours && current_icon != found->end() && current_icon->second == icon) return;
  // The marker first: an icon without it would read as someone else's on the next run.
  if (!ours && !store.write(folder, k_marker_key, k_marker_value)) return;
  if (auto set = store.write(folder, k_icon_key, icon); !set)
    base::log_warn(k_log, "a folder's icon was not set: " + set.error().full_text());
}

// The first folder the run would touch, to ask whether the session keeps metadata at all.
std::optional<fs::path> first_present(const std::vector<fs::path>& wanted,
                                      const std::vector<fs::path>& marked) {
  for (const auto* list : {&wanted, &marked})
    for (const fs::path& folder : *list)
      if (anything_at(folder)) return folder;
  return std::nullopt;
}

std::vector<fs::path> marked_paths(const std::vector<std::string>& lines) {
  std::vector<fs::path> paths;
  paths.reserve(lines.size());
  // Lines are paths; a Windows PC's entries add a tab and the folder's identity.
  for (const std::string& line : lines) paths.emplace_back(line.substr(0, line.find('\t')));
  return paths;
}

}  // namespace

MetadataStore desktop_metadata() {
  return {platform::folder_metadata_available, platform::read_folder_metadata,
          platform::write_folder_metadata, platform::remove_folder_metadata};
}

// The icon goes before the marker. In the other order, a failure between the two would leave our
// icon without a marker, and later runs would take it for someone else's. If removing the marker
// fails instead, the folder still counts as ours and can be tried again.
base::Result<bool> unmark_folder(const MetadataStore& store, const fs::path& folder) {
  auto found = store.read(folder, look_keys());
  if (!found) return base::fail(std::move(found).error());
  if (!found->contains(k_marker_key)) return false;
  if (found->contains(k_icon_key)) {
    if (auto removed = store.remove(folder, k_icon_key); !removed)
      return base::fail(std::move(removed).error());
  }
  if (auto removed = store.remove(folder, k_marker_key); !removed)
    return base::fail(std::move(removed).error());
  return true;
}

std::optional<std::vector<std::string>> register_explorer_entry(const ExplorerJob& job,
                                                                const MetadataStore& store) {
  // Done before the metadata check, which may return early, so the bookmark is kept in sessions
  // without folder metadata too.
  if (job.bookmarks) {
    if (auto kept = keep_bookmark(*job.bookmarks, job.pane_target); !kept)
      base::log_warn(k_log, "the bookmark line was not kept: " + kept.error().full_text());
  }

  // With no icon file the wanted list is empty, so every marked folder below counts as no longer
  // wanted.
  const std::vector<fs::path> wanted =
      job.icon_file ? wanted_folders(job.tree_roots, job.single_folders) : std::vector<fs::path>{};
  const std::vector<fs::path> marked = marked_paths(job.marked);
  const auto probe = first_present(wanted, marked);
  // This must come before the first metadata change, because none tells the caller that no folder
  // was touched. With no folder present there is nothing to ask about, and the run goes on to
  // return an empty list.
  if (probe && !store.available(*probe)) return std::nullopt;

  // Compared by key, so a stored "/a/b/" still matches a wanted "/a/b" and does not lose its look
  // only to get it back.
  std::unordered_set<std::string> wanted_keys;
  for (const fs::path& folder : wanted) wanted_keys.insert(folder_key(folder));
  for (const fs::path& folder : marked) {
    if (wanted_keys.contains(folder_key(folder)) || !anything_at(folder)) continue;
    if (auto taken = unmark_folder(store, folder); !taken)
      base::log_warn(k_log, "a folder kept its look: " + taken.error().full_text());
  }
  if (job.icon_file) {
    const std::string icon = file_uri(job.icon_file->string());
    for (const fs::path& folder : wanted) give_look(store, folder, icon);
  }

  // The list comes from what the store holds now, not from what the steps above tried. A folder
  // whose look could not be taken off still has its marker, stays listed and is tried again on the
  // next run.
  std::vector<std::pair<std::string, std::string>> carrying;
  for (const auto* list : {&wanted, &marked})
    for (const fs::path& folder : *list)
      if (carries_marker(store, folder)) carrying.emplace_back(folder_key(folder), folder.string());
  // Wanted folders were added first and the sort is stable, so among equal keys the wanted
  // spelling comes first and is the one that unique keeps.
  std::stable_sort(carrying.begin(), carrying.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  carrying.erase(std::unique(carrying.begin(), carrying.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 carrying.end());
  std::vector<std::string> lines;
  lines.reserve(carrying.size());
  for (auto& [key, path] : carrying) lines.push_back(std::move(path));
  return lines;
}

}  // namespace montaro::assets::explorer
