/*
 * Binds the mount table, the drive list and the file system sizes of the running system into one
 * DriveSystem of plain functions that share no state.
 */
#include "app/storage/drive_system.hpp"

#include <sys/statvfs.h>

#include <fstream>
#include <iterator>

namespace montaro::storage {

namespace {

std::vector<platform::MountEntry> read_mount_table() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return platform::parse_mount_table(text);
}

std::optional<SpaceInfo> statvfs_space(const std::string& mount_point) {
  struct statvfs sizes {};
  if (::statvfs(mount_point.c_str(), &sizes) != 0) return std::nullopt;
  // Blocks are counted in units of f_frsize: 1000 blocks of 4096 make 4,096,000 bytes. Widening
  // first keeps the product in 64 bits.
  return SpaceInfo{static_cast<std::uint64_t>(sizes.f_blocks) * sizes.f_frsize,
                   static_cast<std::uint64_t>(sizes.f_bavail) * sizes.f_frsize};
}

}  // namespace

DriveSystem real_drive_system() {
  return DriveSystem{read_mount_table, platform::fixed_drives, statvfs_space};
}

}  // namespace montaro::storage
