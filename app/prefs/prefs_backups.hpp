#pragma once
// Local backups of Resolve's preference files, made before every change: the backup store under
// the data folder's "resolve-prefs-backups", its manifest, the change with its roll-back, reading
// and listing backups, and the work of restore and import on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/prefs/prefs_files.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::prefs {

// One element of the list the page receives.
struct BackupSummary {
  std::string id;
  std::int64_t made_at = 0;  // Unix seconds
  std::string reason;        // "before import" or "before restore"
  std::string resolve_version;
  std::uint64_t files = 0;  // pairs in the manifest's `files`
};
constexpr auto json_record(const BackupSummary*) {
  using B = BackupSummary;
  return json::record<B>("BackupSummary", json::field("id", &B::id),
                         json::field("madeAt", &B::made_at), json::field("reason", &B::reason),
                         json::field("resolveVersion", &B::resolve_version),
                         json::field("files", &B::files));
}

struct BackupContents {
  std::vector<PrefsFile> files;     // in manifest order
  std::vector<std::string> absent;  // as stored
};

// The data folder's "resolve-prefs-backups".
std::filesystem::path backups_root(core::AppState& state);

// Backs up the present files into a new folder of the root (its name taken by an exclusive
// mkdir, every copy and the manifest synced before the preferences folder is touched), then writes
// `write` and removes `remove`; on a failure of the change puts the backup back. The new backup
// folder, or one error text.
base::Result<std::filesystem::path> backup_prefs(const std::filesystem::path& prefs,
                                                 const std::filesystem::path& root,
                                                 const std::vector<PrefsFile>& write,
                                                 const std::vector<std::string>& remove,
                                                 std::string_view reason);

// One backup's files, each checked against the manifest's digest.
base::Result<BackupContents> read_prefs_backup(const std::filesystem::path& backup);

// Every readable backup of the root, newest first; never fails.
std::vector<BackupSummary> list_prefs_backups(const std::filesystem::path& root);

// The import's blocking task: refuses while Resolve runs, else backs up ("before import") and
// writes the files. The new backup folder, or one error text.
base::Result<std::filesystem::path> import_prefs_files(const std::filesystem::path& prefs,
                                                       const std::filesystem::path& root,
                                                       const std::vector<PrefsFile>& files);

}  // namespace montaro::prefs
