#pragma once
// Whether a folder the user proposes may become a project's folder, and what moving there would
// involve. The check changes nothing anywhere; the move asks it again before acting.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/places/project_folders.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::project_folders {

struct FolderCheck {
  std::string path;                  // the proposed folder as normalised from the argument
  std::vector<std::string> clashes;  // files in both folders with different sizes
  std::uint64_t there_files = 0;     // already in the proposed folder
  std::uint64_t there_bytes = 0;
  std::uint64_t move_files = 0;  // the current folder's and the download places' files
  std::uint64_t move_bytes = 0;
  std::uint64_t short_bytes = 0;  // what the target file system lacks; 0 when unknown
  bool operator==(const FolderCheck&) const = default;
};
// The page's key order differs from the field order.
constexpr auto json_record(const FolderCheck*) {
  using C = FolderCheck;
  return json::record<C>(
      "FolderCheck", json::field("path", &C::path), json::field("thereFiles", &C::there_files),
      json::field("thereBytes", &C::there_bytes), json::field("moveFiles", &C::move_files),
      json::field("moveBytes", &C::move_bytes), json::field("clashes", &C::clashes),
      json::field("shortBytes", &C::short_bytes));
}

// Key `a` names folder `b` or one inside it (keys from places::folder_key).
bool is_same_or_inside(std::string_view a, std::string_view b);

// Applies the placement rules in order and measures the current and the proposed folder; the
// error is the first broken rule's sentence, or the text of the step that failed.
boost::asio::awaitable<base::Result<FolderCheck>> validate_project_folder(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project, std::string path);

// Blocking: lists the proposed folder, the current one and the download places and fills in
// `check`'s counters and clashes. `same_drive`: both folders are on one file system.
FolderCheck compare_folders_task(const std::string& proposed,
                                 const std::optional<std::string>& current,
                                 const std::vector<std::filesystem::path>& places, bool same_drive,
                                 FolderCheck check);

// --- the parts of the check, for the move and the tests ---------------------------------------

// The typed path trimmed of Unicode white space; an absolute one lexically normalised without a
// trailing "/" (the form a folder is stored in).
std::string proposed_path_text(std::string_view typed);

// What the placement rules compare the proposed folder with, read before they run.
struct PlacementFacts {
  std::optional<std::string> current;        // the project's folder now
  std::vector<std::string> own_data;         // keys of the data folder: as named and links resolved
  std::optional<std::string> proposed_real;  // key of the proposed folder, links resolved
  std::optional<std::string> downloads_root;
  std::vector<std::string> drive_roots;  // mount points of this PC's file systems
  std::vector<places::ProjectFolderPathRow> project_folders;
  std::vector<places::ShareRow> shares;  // by id
};

// The sentence of the first rule the proposed folder (a `proposed_path_text`) breaks; none when
// it meets them all.
std::optional<std::string> placement_refusal(const std::string& proposed,
                                             const PlacementFacts& facts, std::int64_t workspace,
                                             std::string_view project);

}  // namespace montaro::project_folders
