#pragma once
// The fixed drives of this PC: the real file systems mounted here, each with its size and the
// space this user may still fill. On this system a drive is a mounted file system and its root
// is the mount point.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::platform {

struct DriveInfo {
  std::string root;   // the mount point
  std::string label;  // the file system's label; empty when none can be read
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // bytes available to this user
  bool operator==(const DriveInfo&) const = default;
};

// Every local, fixed file system from the mount table whose sizes can be read, once each (bind
// mounts of one file system count once), ordered by mount point.
std::vector<DriveInfo> fixed_drives();

// One line of the mount table (/proc/self/mountinfo), its escapes undone.
struct MountEntry {
  std::string device;       // "major:minor" of the file system
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // where it is mounted
  std::string fs_type;      // "ext4", "fuse.sshfs", ...
  std::string source;       // "/dev/sda1", "server:/export", "tmpfs", ...
  bool operator==(const MountEntry&) const = default;
};

// The entries of a mount table's text, in its order; a line that is not one is skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The mounts that are drives: no pseudo, virtual, network or optical file systems, no overlay
// other than one mounted at "/", none that `removable` says is on removable media; one entry per
// file system (the mount of its own root first, else the shortest mount point), ordered by mount
// point.
std::vector<MountEntry> drive_mounts(std::vector<MountEntry> entries,
                                     const std::function<bool(const MountEntry&)>& removable);

// A name of /dev/disk/by-label with its "\xHH" escapes undone.
std::string unescape_label(std::string_view name);

}  // namespace montaro::platform
