#pragma once
// Local backups of Resolve's preference files, made before every change: the backup store under
// the data folder's "resolve-prefs-backups", its manifest, the change with its roll-back, reading
// and listing backups, and the work of restore and import on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/prefs/prefs_files.hpp"
#include "base/clock.hpp"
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
  bool operator==(const BackupSummary&) const = default;
};
constexpr auto json_record(const BackupSummary*) {
  using S = BackupSummary;
  return json::record<S>("BackupSummary", json::field("id", &S::id),
                         json::field("madeAt", &S::made_at), json::field("reason", &S::reason),
                         json::field("resolveVersion", &S::resolve_version),
                         json::field("files", &S::files));
}

struct BackupContents {
  std::vector<PrefsFile> files;     // in manifest order
  std::vector<std::string> absent;  // as stored
};

// Restore refuses an id from the page that is empty or holds anything but digits and "-", so no
// "/" or ".." can reach the file system.
inline constexpr std::string_view k_no_such_backup = "That backup does not exist.";
bool is_backup_id(std::string_view id);

// The data folder's "resolve-prefs-backups".
std::filesystem::path backups_root(core::AppState& state);

// Backs up the present files into a new folder of the root (its name, the clock's Unix seconds,
// taken by an exclusive mkdir; every copy, the manifest and the folder synced before the
// preferences folder is touched), then writes `write` and removes `remove`; on a failure of the
// change puts the backup back. The new backup folder, or one error text. Backups and the changes
// after them run one at a time in this process.
base::Result<std::filesystem::path> backup_prefs(const std::filesystem::path& prefs,
                                                 const std::filesystem::path& root,
                                                 const std::vector<PrefsFile>& write,
                                                 const std::vector<std::string>& remove,
                                                 std::string_view reason,
                                                 const base::Clock& clock = base::system_clock());

// One backup's files, each checked against the manifest's digest.
base::Result<BackupContents> read_prefs_backup(const std::filesystem::path& backup);

// Every readable backup of the root, newest first; never fails.
std::vector<BackupSummary> list_prefs_backups(const std::filesystem::path& root);

// The import's blocking task: refuses while Resolve runs, else backs up ("before import") and
// writes the files. The new backup folder, or one error text.
base::Result<std::filesystem::path> import_prefs_files(
    const std::filesystem::path& prefs, const std::filesystem::path& root,
    const std::vector<PrefsFile>& files, const base::Clock& clock = base::system_clock());

// The restore's blocking task, for the backup folder `backup` of the root: reads and checks it
// (nothing changes when that fails), refuses while Resolve runs, else backs up ("before restore")
// and makes the folder hold exactly the backup's files among the six.
base::Status restore_prefs_files(const std::filesystem::path& prefs,
                                 const std::filesystem::path& root,
                                 const std::filesystem::path& backup,
                                 const base::Clock& clock = base::system_clock());

}  // namespace montaro::prefs
