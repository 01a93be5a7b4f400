#pragma once
// Which files of a project folder the user added: every file below it except the names never
// shared, the folders of this PC's other shares nested in it, what downloads brought or still
// bring into it, and copies of files other PCs already share for the project (same folder, size
// and SHA-256). The automatic share of a project folder publishes only these.
//
// Relative paths are "/"-joined as the folder walk gives them; every set, prefix and key here
// holds them lower-cased (full Unicode rules), the answer keeps them as walked. Names from other
// PCs (announcement catalogs) are only compared here, never opened.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/records.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class AppState;
}
namespace montaro::engine::blobs {
struct WalkEntry;
}

namespace montaro::project_folders {

// A download place inside the scanned folder.
struct DownloadPlaceFiles {
  std::string prefix;              // the place below the folder, lower-cased, then "/"
  std::set<std::string> received;  // what the download fetched, below the place
  std::set<std::string> expected;  // what an unfinished download or its announcement lists
  bool operator==(const DownloadPlaceFiles&) const = default;
};

// (lower-cased folder of a file, or the whole path at the top; its size)
using CopyKey = std::pair<std::string, std::uint64_t>;

// What tells a folder's files from files that came from elsewhere.
struct ForeignFiles {
  std::vector<DownloadPlaceFiles> download_places;           // by workspace, then document id
  std::vector<std::string> nested_shares;                    // lower-cased, then "/"; by share id
  std::map<CopyKey, std::vector<std::string>> other_copies;  // SHA-256 texts, duplicates kept
  std::set<std::string> published;  // the share's last published files, lower-cased
};

// The files a project folder's automatic share publishes, as walked.
using AddedFiles = std::set<std::string>;

// True for names never counted as added: hidden and Office lock names, Resolve's caches, a
// folder being moved, "Resolve Projects" at the top, and shell and partial-download files.
bool is_skipped_project_file(std::string_view relative);

// The paths a finished download fetched, in the query's order. The caller holds the database
// lock.
base::Result<std::vector<std::string>> received_paths(sqlite::Db& db, std::int64_t workspace,
                                                      std::string_view doc_id);

// True when a workspace's announcement has a body this PC couldn't open: other PCs' files are
// not all known yet.
bool has_unopened_share_doc(const std::vector<server::Doc>& docs);

// The foreign files of `folder` (the share's folder as stored) for a share of the workspace
// and project ("" for the library); `share_id` -1 when the folder has no share yet. Takes the
// database lock itself. `complete` is false when a database read failed: what was read is kept,
// but a caller that must not publish or count on a partial answer gives none.
struct ForeignFilesRead {
  ForeignFiles files;
  bool complete = true;
};
ForeignFilesRead read_foreign_files(core::AppState& state, std::int64_t share_id,
                                    std::int64_t workspace, std::string_view project,
                                    std::string_view folder, const std::vector<server::Doc>& docs,
                                    std::set<std::string> published);
// The same, read errors counting as finding nothing.
ForeignFiles pending_expected_files(core::AppState& state, std::int64_t share_id,
                                    std::int64_t workspace, std::string_view project,
                                    std::string_view folder, const std::vector<server::Doc>& docs,
                                    std::set<std::string> published);

// Whether one walked file counts as added. Blocking: it may hash the file (through the digest
// cache) when another PC announced one of the same folder and size.
bool counts_as_added(const ForeignFiles& foreign, const engine::blobs::WalkEntry& file);

// Blocking: the added files of the folder; none when it can't be walked.
std::optional<AddedFiles> added_files_task(const std::filesystem::path& folder,
                                           const ForeignFiles& foreign);

// Blocking (it asks the service for the workspace's documents and walks the folder): the added
// files of the automatic share `share_id`, given the lower-cased paths it has published. None
// while no sound answer can be given: no such share or no workspace, the documents can't be read
// or one announcement can't be opened, a database read failed, the folder can't be walked.
std::optional<AddedFiles> project_added_files(core::AppState& state, std::int64_t share_id,
                                              const std::set<std::string>& published);

}  // namespace montaro::project_folders
