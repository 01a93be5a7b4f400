// The blocking half of the storage report: the walk and the rows.

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "app/places/path_match.hpp"
#include "app/storage/folder_bytes.hpp"
#include "app/storage/mount_map.hpp"
#include "app/storage/storage_report.hpp"
#include "base/utf8.hpp"

namespace montaro::storage {

namespace {

namespace fs = std::filesystem;

struct ScanRow {
  DriveUse use;
  std::string device;  // empty for a drive the mount table doesn't name
};

// The rows of the report, a file system listed at most once.
class ScanRows {
 public:
  ScanRows(const MountMap& mounts, const DriveSystem& drives) : mounts_(mounts), drives_(drives) {
    for (platform::DriveInfo& drive : drives.fixed_drives()) {
      const platform::MountEntry* mount = mounts.mount_at(drive.root);
      rows_.push_back({DriveUse{std::move(drive.root), std::move(drive.label), drive.total,
                                drive.free, 0, 0, false},
                       mount == nullptr ? std::string() : mount->device});
    }
  }

  // The row of the file system holding a real path, listed now when it is no drive; null when no
  // mount holds the path or its sizes can't be read.
  ScanRow* row_holding(const std::string& real_path) {
    const platform::MountEntry* mount = mounts_.mount_of(real_path);
    if (mount == nullptr) return nullptr;
    for (ScanRow& row : rows_) {
      if (row.device == mount->device) return &row;
    }
    const platform::MountEntry* shown = mounts_.preferred_mount(mount->device);
    const std::optional<SpaceInfo> space = drives_.space(shown->mount_point);
    if (!space) return nullptr;
    rows_.push_back(
        {DriveUse{shown->mount_point, std::string(), space->total, space->free, 0, 0, false},
         mount->device});
    return &rows_.back();
  }

  std::set<std::string> devices() const {
    std::set<std::string> out;
    for (const ScanRow& row : rows_) {
      if (!row.device.empty()) out.insert(row.device);
    }
    return out;
  }

  std::vector<DriveUse> finish(const std::map<std::string, std::uint64_t>& bytes) && {
    std::vector<DriveUse> out;
    out.reserve(rows_.size());
    for (ScanRow& row : rows_) {
      DriveUse use = std::move(row.use);
      const auto found = row.device.empty() ? bytes.end() : bytes.find(row.device);
      const std::uint64_t sum = found == bytes.end() ? 0 : found->second;
      const std::uint64_t used = use.free > use.total ? 0 : use.total - use.free;
      use.montaro = std::min(sum, used);
      use.other = used - use.montaro;
      if (use.label.empty()) use.label = use.root;
      // Mount points and labels are bytes here; the page reads text.
      use.root = base::path_text(use.root);
      use.label = base::path_text(use.label);
      out.push_back(std::move(use));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DriveUse& a, const DriveUse& b) { return a.root < b.root; });
    return out;
  }

 private:
  const MountMap& mounts_;
  const DriveSystem& drives_;
  std::vector<ScanRow> rows_;
};

// Where the files below a path really are: links on the way resolved, a missing rest kept as
// written; none for a path that is not one of this PC's absolute paths.
std::optional<std::string> scan_real_path(const fs::path& path) {
  if (!path.is_absolute() || places::windows_form(path.native())) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return places::normal_path(real).string();
}

}  // namespace

std::optional<SpaceInfo> space_holding(const fs::path& path, const DriveSystem& drives) {
  const std::optional<std::string> real = scan_real_path(path);
  if (!real) return std::nullopt;
  const MountMap mounts(drives.mounts());
  const platform::MountEntry* mount = mounts.mount_of(*real);
  if (mount == nullptr) return std::nullopt;
  return drives.space(mounts.preferred_mount(mount->device)->mount_point);
}

std::vector<DriveUse> storage_scan_task(const std::vector<std::string>& folders,
                                        const std::optional<fs::path>& downloads_root,
                                        const DriveSystem& drives) {
  const MountMap mounts(drives.mounts());
  ScanRows rows(mounts, drives);

  // Folders count where their files are: a folder that is a link to another file system counts
  // there.
  std::vector<std::string> walked;
  for (const std::string& folder : folders) {
    std::optional<std::string> real = scan_real_path(folder);
    if (!real || rows.row_holding(*real) == nullptr) continue;
    walked.push_back(std::move(*real));
  }
  if (downloads_root) {
    if (const auto real = scan_real_path(*downloads_root)) {
      if (ScanRow* row = rows.row_holding(*real)) row->use.downloads_here = true;
    }
  }

  FolderTally tally(mounts, rows.devices());
  for (const std::string& folder : walked) tally.add_folder(folder);
  return std::move(rows).finish(tally.bytes());
}

}  // namespace montaro::storage
