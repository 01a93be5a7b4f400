/*
 * Answers path and device questions by scanning one mount list that the constructor takes over and
 * no method changes. Lookups by path go through path_within, a prefix test that respects '/'
 * boundaries, while lookups by mount point or device compare whole strings. The pointers returned
 * lead into the map's own vector, so they must not be used after the map is gone.
 */
#include "app/storage/mount_map.hpp"

#include <utility>

namespace montaro::storage {

bool path_within(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  // With folder /mnt/disk, the path /mnt/disk2 has '2' at index 9 and is refused; a folder ending
  // in '/' already includes the separator.
  return folder.ends_with('/') || path[folder.size()] == '/';
}

MountMap::MountMap(std::vector<platform::MountEntry> mounts) : mounts_(std::move(mounts)) {}

const platform::MountEntry* MountMap::mount_of(std::string_view path) const {
  if (!path.starts_with('/')) return nullptr;
  const platform::MountEntry* best = nullptr;
  for (const platform::MountEntry& mount : mounts_) {
    if (!path_within(path, mount.mount_point)) continue;
    // `>=`: a later mount at the same place hides the earlier one.
    if (best == nullptr || mount.mount_point.size() >= best->mount_point.size()) best = &mount;
  }
  return best;
}

const platform::MountEntry* MountMap::mount_at(std::string_view mount_point) const {
  const platform::MountEntry* found = nullptr;
  for (const platform::MountEntry& mount : mounts_) {
    if (mount.mount_point == mount_point) found = &mount;
  }
  return found;
}

bool MountMap::has_mount_inside(std::string_view folder) const {
  for (const platform::MountEntry& mount : mounts_) {
    // The size test keeps a mount at the folder itself from counting.
    if (mount.mount_point.size() > folder.size() && path_within(mount.mount_point, folder))
      return true;
  }
  return false;
}

const platform::MountEntry* MountMap::preferred_mount(std::string_view device) const {
  const platform::MountEntry* best = nullptr;
  for (const platform::MountEntry& mount : mounts_) {
    if (mount.device != device) continue;
    if (best == nullptr) {
      best = &mount;
      continue;
    }
    // Own root beats subfolder whatever the lengths; among equals, length and then byte order
    // decide, not table order.
    const bool own_root = mount.root == "/";
    const bool best_own_root = best->root == "/";
    if (own_root != best_own_root) {
      if (own_root) best = &mount;
      continue;
    }
    if (mount.mount_point.size() < best->mount_point.size() ||
        (mount.mount_point.size() == best->mount_point.size() &&
         mount.mount_point < best->mount_point))
      best = &mount;
  }
  return best;
}

}  // namespace montaro::storage
