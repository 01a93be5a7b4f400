#pragma once
// What the storage report reads of this PC's file systems, behind one seam: the real one reads the
// mount table and asks the system; a test hands in a table and sizes of its own. Its functions may
// be called from any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.hpp"

namespace montaro::storage {

struct SpaceInfo {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // bytes available to this user
};

struct DriveSystem {
  // Every mount, in the mount table's order, bind mounts and file systems that are no drives too.
  std::function<std::vector<platform::MountEntry>()> mounts;
  // The drives, ordered by mount point (platform::fixed_drives).
  std::function<std::vector<platform::DriveInfo>()> fixed_drives;
  // The size and free space of the file system mounted there; none when they can't be read.
  std::function<std::optional<SpaceInfo>(const std::string& mount_point)> space;
};

// /proc/self/mountinfo, platform::fixed_drives and statvfs.
DriveSystem real_drive_system();

}  // namespace montaro::storage
