#include "app/prefs/prefs_backups.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/core/app_state.hpp"
#include "app/prefs/backup_manifest.hpp"
#include "app/prefs/file_io.hpp"
#include "app/resolve/resolve_process.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::prefs {

namespace fs = std::filesystem;

namespace {

// Import and restore each hold it from their checks to the end of the change, so two of them
// never interleave their backups and writes in one preferences folder.
std::mutex g_change_lock;

base::Failure<base::Error> failed(std::string text) { return base::fail(std::move(text)); }

// The root, then S, S-1, S-2 … in it: mkdir answers EEXIST for a name already taken, so two
// backups of the same second can never share a folder.
base::Result<fs::path> make_backup_folder(const fs::path& root, std::int64_t seconds) {
  const auto cannot = [](int err) {
    return failed("Could not make the backup folder: " + base::os_error_text(err));
  };
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return cannot(ec.value());
  const std::string stem = std::to_string(seconds);
  for (std::uint64_t counter = 0;; ++counter) {
    const fs::path folder = root / (counter == 0 ? stem : stem + "-" + std::to_string(counter));
    if (::mkdir(folder.c_str(), 0755) == 0) return folder;
    if (errno != EEXIST) return cannot(errno);
  }
}

// Copies the present files into the new folder and writes its manifest, each flushed to the disk
// with the folder and its entry in the root, so a crash during the change still has the backup.
base::Status fill_backup(const fs::path& prefs, const fs::path& backup, std::int64_t seconds,
                         std::string_view reason) {
  BackupManifest manifest;
  manifest.made_at.seconds = seconds;
  manifest.reason = std::string(reason);
  for (const PrefsFileEntry& entry : prefs_file_list()) {
    const std::string name(entry.name);
    auto contents = read_whole_file(prefs / name);
    if (!contents) {
      if (contents.error() == ENOENT) {
        manifest.absent.push_back(name);
        continue;
      }
      return failed("Could not read " + name + " to back it up: " +
                    base::os_error_text(contents.error()) + ". Nothing was changed.");
    }
    const std::string digest = sha256_hex(*contents);
    if (const int err = write_synced_file(backup / name, *contents, true); err != 0) {
      return failed("Could not back up " + name + ": " + base::os_error_text(err));
    }
    auto copy = read_whole_file(backup / name);
    if (!copy || sha256_hex(*copy) != digest) {
      return failed("The backup of " + name +
                    " did not pass the SHA-256 check. Nothing was changed.");
    }
    manifest.files.emplace_back(name, digest);
  }
  manifest.resolve_version = resolve_prefs_version(prefs);
  if (const int err = write_synced_file(backup / "backup.json", manifest_text(manifest), true);
      err != 0) {
    return failed(base::os_error_text(err));
  }
  if (const int err = sync_folder(backup); err != 0) return failed(base::os_error_text(err));
  if (const int err = sync_folder(backup.parent_path()); err != 0) {
    return failed(base::os_error_text(err));
  }
  return {};
}

struct CheckedBackup {
  BackupManifest manifest;
  BackupContents contents;
};

base::Result<CheckedBackup> check_backup(const fs::path& backup) {
  auto text = read_whole_file(backup / "backup.json");
  if (!text) return failed(base::os_error_text(text.error()));
  auto manifest = read_manifest(*text);
  if (!manifest) return failed(manifest.error().text());
  CheckedBackup out;
  for (const auto& [name, digest] : manifest->files) {
    // Only the six names are opened, so a name with a folder in it never reaches the disk.
    if (!is_prefs_file(name)) continue;
    auto contents = read_whole_file(backup / name);
    if (!contents) return failed(name + ": " + base::os_error_text(contents.error()));
    if (sha256_hex(*contents) != digest) {
      return failed("The backup of " + name + " did not pass the SHA-256 check.");
    }
    out.contents.files.emplace_back(name, std::move(*contents));
  }
  out.contents.absent = manifest->absent;
  out.manifest = std::move(*manifest);
  return out;
}

// Puts the backup back after a failed change; the first failing step's text, or none.
base::Status put_back(const fs::path& prefs, const fs::path& backup) {
  MONTARO_TRY(const BackupContents contents, read_prefs_backup(backup));
  MONTARO_TRY_VOID(write_prefs_file(prefs, contents.files));
  return remove_prefs_files(prefs, contents.absent);
}

// backup_prefs with the change lock already held.
base::Result<fs::path> backup_and_change(const fs::path& prefs, const fs::path& root,
                                         const std::vector<PrefsFile>& write,
                                         const std::vector<std::string>& remove,
                                         std::string_view reason, const base::Clock& clock) {
  const std::int64_t seconds = base::unix_seconds(clock);
  MONTARO_TRY(fs::path backup, make_backup_folder(root, seconds));
  MONTARO_TRY_VOID(fill_backup(prefs, backup, seconds, reason));
  base::Status changed = write_prefs_file(prefs, write);
  if (changed) changed = remove_prefs_files(prefs, remove);
  if (changed) return backup;
  const std::string error = changed.error().message();
  if (auto restored = put_back(prefs, backup); !restored) {
    return failed(error + ". Putting your previous preferences back also failed (" +
                  restored.error().message() + "); they are in " + backup.string() + ".");
  }
  return failed(error + ". Your previous preferences were put back.");
}

}  // namespace

bool is_backup_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(),
                                    [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

fs::path backups_root(core::AppState& state) {
  return state.data_folder() / "resolve-prefs-backups";
}

base::Result<fs::path> backup_prefs(const fs::path& prefs, const fs::path& root,
                                    const std::vector<PrefsFile>& write,
                                    const std::vector<std::string>& remove, std::string_view reason,
                                    const base::Clock& clock) {
  const std::lock_guard hold(g_change_lock);
  return backup_and_change(prefs, root, write, remove, reason, clock);
}

base::Result<BackupContents> read_prefs_backup(const fs::path& backup) {
  MONTARO_TRY(CheckedBackup checked, check_backup(backup));
  return std::move(checked.contents);
}

std::vector<BackupSummary> list_prefs_backups(const fs::path& root) {
  std::vector<BackupSummary> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A backup whose copies no longer match its manifest could not be restored: not offered.
    auto checked = check_backup(it->path());
    if (!checked) continue;
    const BackupManifest& m = checked->manifest;
    out.push_back({base::path_text(it->path().filename().native()), m.made_at.seconds, m.reason,
                   m.resolve_version, m.files.size()});
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupSummary& a, const BackupSummary& b) {
    if (a.made_at != b.made_at) return a.made_at > b.made_at;
    return a.id > b.id;
  });
  return out;
}

base::Result<fs::path> import_prefs_files(const fs::path& prefs, const fs::path& root,
                                          const std::vector<PrefsFile>& files,
                                          const base::Clock& clock) {
  const std::lock_guard hold(g_change_lock);
  if (resolve::resolve_running()) return failed(std::string(k_close_resolve_first));
  return backup_and_change(prefs, root, files, {}, "before import", clock);
}

base::Status restore_prefs_files(const fs::path& prefs, const fs::path& root,
                                 const fs::path& backup, const base::Clock& clock) {
  const std::lock_guard hold(g_change_lock);
  MONTARO_TRY(const BackupContents contents, read_prefs_backup(backup));
  if (resolve::resolve_running()) return failed(std::string(k_close_resolve_first));
  MONTARO_TRY_VOID(
      backup_and_change(prefs, root, contents.files, contents.absent, "before restore", clock));
  return {};
}

}  // namespace montaro::prefs
