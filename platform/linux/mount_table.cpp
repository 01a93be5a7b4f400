// Reading the mount table and choosing the mounts that are drives. Pure: the table's text and
// what is removable are handed in, so it can be tested with any table.

#include <algorithm>
#include <map>
#include <span>

#include "platform/drives.hpp"

namespace montaro::platform {

namespace {

// The kernel writes space, tab, newline and backslash in its fields as "\ooo".
std::string unescape_octal(std::string_view field) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
        octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                               (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Kernel and memory file systems, read-only images and optical discs (an overlay is decided
// apart, below).
constexpr std::string_view k_pseudo[] = {
    "proc",    "sysfs",     "cgroup",   "cgroup2",     "tmpfs",    "devtmpfs",   "devpts",
    "mqueue",  "debugfs",   "tracefs",  "securityfs",  "pstore",   "bpf",        "configfs",
    "fusectl", "hugetlbfs", "autofs",   "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",
    "ramfs",   "selinuxfs", "squashfs", "nfsd",        "aufs",     "devfs",      "none",
    "rootfs",  "erofs",     "cramfs",   "zonefs",      "iso9660",  "udf",        "overlay"};
constexpr std::string_view k_network[] = {
    "nfs",       "nfs4",   "cifs",  "smb3",     "smbfs", "ncpfs", "afs",   "9p",  "ceph",
    "glusterfs", "lustre", "davfs", "virtiofs", "coda",  "sshfs", "ocfs2", "gfs2"};

bool listed(std::string_view type, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

bool is_drive_type(const MountEntry& entry) {
  const std::string_view type = entry.fs_type;
  // A container's own root is where its files live; any other overlay is another one's root.
  if (type == "overlay") return entry.mount_point == "/";
  if (listed(type, k_pseudo) || listed(type, k_network)) return false;
  // File systems in user space are network or virtual ones, except those on a block device.
  if (type == "fuse" || type.starts_with("fuse.")) return false;
  return true;
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));

    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> fields = split_spaces(line);
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
    MountEntry entry;
    entry.device = std::string(fields[2]);
    if (entry.device.find(':') == std::string::npos) continue;
    entry.root = unescape_octal(fields[3]);
    entry.mount_point = unescape_octal(fields[4]);
    entry.fs_type = unescape_octal(dash[1]);
    entry.source = unescape_octal(dash[2]);
    if (!entry.mount_point.starts_with('/')) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> drive_mounts(std::vector<MountEntry> entries,
                                     const std::function<bool(const MountEntry&)>& removable) {
  // One per file system: the mount of its own root wins, then the shorter mount point.
  std::map<std::string, MountEntry> by_device;
  for (MountEntry& entry : entries) {
    if (!is_drive_type(entry)) continue;
    if (removable && removable(entry)) continue;
    auto [at, fresh] = by_device.try_emplace(entry.device, entry);
    if (fresh) continue;
    const MountEntry& kept = at->second;
    const bool own_root = entry.root == "/" && kept.root != "/";
    const bool same_rank = (entry.root == "/") == (kept.root == "/");
    const bool shorter = entry.mount_point.size() < kept.mount_point.size() ||
                         (entry.mount_point.size() == kept.mount_point.size() &&
                          entry.mount_point < kept.mount_point);
    if (own_root || (same_rank && shorter)) at->second = std::move(entry);
  }
  std::vector<MountEntry> out;
  out.reserve(by_device.size());
  for (auto& [device, entry] : by_device) out.push_back(std::move(entry));
  std::sort(out.begin(), out.end(),
            [](const MountEntry& a, const MountEntry& b) { return a.mount_point < b.mount_point; });
  return out;
}

std::string unescape_label(std::string_view name) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      i += 3;
      continue;
    }
    out += name[i];
  }
  return out;
}

}  // namespace montaro::platform
