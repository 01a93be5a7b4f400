#pragma once
// The job that does the folder look's work on disk: it takes the look off the folders no longer
// wanted, gives it to the wanted ones, keeps Montaro's bookmark line, and answers the folders
// that carry the look now. A folder's look is the desktop's metadata of it (its custom icon and a
// marker of ours), so nothing is written into the folder; a folder whose custom icon someone else
// set is never touched.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace montaro::assets::explorer {

// The metadata keys (after "metadata::"): the icon file managers show, and ours, which says the
// icon is Montaro's.
inline constexpr const char* k_icon_key = "custom-icon";
inline constexpr const char* k_marker_key = "montaro-marked";

// The desktop's folder metadata; the platform's by default, a stand-in in tests.
struct MetadataStore {
  std::function<bool(const std::filesystem::path&)> available;
  std::function<base::Result<std::map<std::string, std::string>>(const std::filesystem::path&,
                                                                 const std::vector<std::string>&)>
      read;
  std::function<base::Status(const std::filesystem::path&, const std::string&, const std::string&)>
      write;
  std::function<base::Status(const std::filesystem::path&, const std::string&)> remove;
};
MetadataStore desktop_metadata();

struct ExplorerJob {
  std::vector<std::filesystem::path> tree_roots;      // each with the folders below it
  std::vector<std::filesystem::path> single_folders;  // without the folders below them
  std::vector<std::string> marked;                    // the lines `explorer_marked` held
  std::optional<std::filesystem::path> icon_file;     // none: no folder gets the look
  std::optional<std::filesystem::path> pane_target;   // none: no bookmark line
  std::optional<std::filesystem::path> bookmarks;     // the bookmarks file; none: left alone
};

// The lines to store in `explorer_marked`: the paths of the folders that carry our marker after
// the run, sorted by key without repeats. None when this session keeps no folder metadata: then
// no folder was touched and the stored list stays. Blocking; failures are absorbed.
std::optional<std::vector<std::string>> register_explorer_entry(
    const ExplorerJob& job, const MetadataStore& store = desktop_metadata());

// Takes the look off one folder where our marker is: the icon, then the marker. False when the
// folder carries no marker of ours.
base::Result<bool> unmark_folder(const MetadataStore& store, const std::filesystem::path& folder);

}  // namespace montaro::assets::explorer
