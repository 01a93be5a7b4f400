/*
 * Lists the mounted drives with their labels and sizes. fixed_drives turns the kernel's mount
 * table into entries, with on_removable_media as the test handed to the filter, and reads the
 * labels once for all of them. Each mount is then looked up by device number first and by device
 * path second. A mount that can't be examined is left out, and a label that can't be found stays
 * empty; neither is reported as an error.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "platform/drives.hpp"

namespace montaro::platform {

namespace {

namespace fs = std::filesystem;

// Reads to the end of the stream, not by file size, since files under /proc report a size of 0. A
// file that can't be opened gives empty text.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The block device's own flag, or for a partition its disk's.
bool on_removable_media(const MountEntry& entry) {
  const fs::path device = fs::path("/sys/dev/block") / entry.device;
  // The entry 8:1 is a link to the partition's folder, which lies inside its disk's folder, so
  // ".." is resolved after the link and reaches the disk.
  for (const fs::path& flag : {device / "removable", device / ".." / "removable"}) {
    std::error_code ec;
    if (!fs::exists(flag, ec)) continue;
    return read_text(flag).starts_with('1');
  }
  return false;
}

// Labels by the device they name: its number, and its node's path.
struct Labels {
  std::map<dev_t, std::string> by_number;
  std::map<std::string, std::string> by_node;
};

Labels read_labels() {
  Labels labels;
  std::error_code ec;
  // Without this folder ec is set at once, the loop is skipped and no labels come back.
  for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat node {};
    if (::stat(it->path().c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) continue;
    std::string label = unescape_label(it->path().filename().string());
    std::error_code canonical_error;
    const fs::path target = fs::canonical(it->path(), canonical_error);
    // The label is copied here because the next step moves it away.
    if (!canonical_error) labels.by_node.emplace(target.string(), label);
    labels.by_number.emplace(node.st_rdev, std::move(label));
  }
  return labels;
}

std::string label_of(const Labels& labels, const MountEntry& entry) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (std::sscanf(entry.device.c_str(), "%u:%u", &major_number, &minor_number) == 2) {
    auto found = labels.by_number.find(makedev(major_number, minor_number));
    if (found != labels.by_number.end()) return found->second;
  }
  // File systems over several devices (btrfs) report a number of their own.
  std::error_code ec;
  // Both sides are canonical paths, so a source that is itself a link still matches.
  const fs::path node = fs::canonical(entry.source, ec);
  if (ec) return {};
  auto found = labels.by_node.find(node.string());
  return found == labels.by_node.end() ? std::string() : found->second;
}

}  // namespace

std::vector<DriveInfo> fixed_drives() {
  const std::vector<MountEntry> mounts =
      drive_mounts(parse_mount_table(read_text("/proc/self/mountinfo")), on_removable_media);
  const Labels labels = mounts.empty() ? Labels{} : read_labels();
  std::vector<DriveInfo> drives;
  for (const MountEntry& mount : mounts) {
    // A file bound over a single file (as containers do for /etc/hosts) is no drive.
    struct stat own {};
    if (::stat(mount.mount_point.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) continue;
    struct statvfs sizes {};
    if (::statvfs(mount.mount_point.c_str(), &sizes) != 0) continue;
    DriveInfo drive;
    drive.root = mount.mount_point;
    drive.label = label_of(labels, mount);
    // f_blocks counts units of f_frsize: 26214400 blocks of 4096 bytes are 107374182400 bytes.
    // Widening comes before the product so that it can't overflow a narrower type.
    drive.total = static_cast<std::uint64_t>(sizes.f_blocks) * sizes.f_frsize;
    // f_bavail leaves out blocks reserved for root, so total minus free can exceed what is used.
    drive.free = static_cast<std::uint64_t>(sizes.f_bavail) * sizes.f_frsize;
    drives.push_back(std::move(drive));
  }
  return drives;
}

}  // namespace montaro::platform
