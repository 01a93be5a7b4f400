#pragma once
// Which file system a path of this PC lies on: the mount with the longest mount point that holds
// the path. Pure: the mounts are handed in, so any table can be tested.

#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.hpp"

namespace montaro::storage {

class MountMap {
 public:
  // `mounts` in the mount table's order: of two mounts at one place the later one is seen.
  explicit MountMap(std::vector<platform::MountEntry> mounts);

  // The mount that holds `path` (absolute, lexically normal, links already resolved by the
  // caller); null when none does or the path is not absolute.
  const platform::MountEntry* mount_of(std::string_view path) const;
  // The mount at exactly that mount point; null when there is none.
  const platform::MountEntry* mount_at(std::string_view mount_point) const;
  // Whether some mount lies strictly inside the folder, so that a walk of it crosses mounts.
  bool has_mount_inside(std::string_view folder) const;
  // The mount standing for a file system: the mount of its own root first, else the shortest
  // mount point; null when the device has no mount.
  const platform::MountEntry* preferred_mount(std::string_view device) const;

 private:
  std::vector<platform::MountEntry> mounts_;
};

// Whether `path` is `folder` or lies inside it, by '/'-separated parts.
bool path_within(std::string_view path, std::string_view folder);

}  // namespace montaro::storage
