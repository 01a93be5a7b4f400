#include "app/storage/folder_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "base/beneath.hpp"
#include "base/unique_fd.hpp"

namespace montaro::storage {

namespace {

std::string walk_child_path(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

FolderTally::FolderTally(const MountMap& mounts, std::set<std::string> counted)
    : mounts_(mounts), counted_(std::move(counted)) {}

const std::string* FolderTally::device_of(const std::string& path) const {
  const platform::MountEntry* mount = mounts_.mount_of(path);
  return mount == nullptr ? nullptr : &mount->device;
}

void FolderTally::add_folder(const std::string& real_path) {
  const std::string* root_device = device_of(real_path);
  if (root_device == nullptr || !counted_.contains(*root_device)) return;
  // Only then can a folder below lie on another file system than its parent.
  const bool crosses_mounts = mounts_.has_mount_inside(real_path);

  auto opened_root = base::open_folder(real_path);
  if (!opened_root) return;
  base::UniqueFd root = std::move(opened_root).value();
  struct stat root_stat {};
  if (::fstat(root.get(), &root_stat) != 0) return;
  const NodeId root_id{root_stat.st_dev, root_stat.st_ino};
  if (!folders_seen_.insert(root_id).second) return;

  struct Pending {
    std::string path;
    NodeId id;
    const std::string* device;
  };
  // Folders wait by path rather than open, so a deep or wide tree holds one descriptor at a time.
  std::vector<Pending> pending{{real_path, root_id, root_device}};
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    base::UniqueFd fd;
    if (root.valid()) {
      fd = std::move(root);
    } else {
      // Never through a link, and only the folder the listing above saw: a folder swapped for
      // another since is left out.
      fd.reset(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat now {};
      if (!fd.valid() || ::fstat(fd.get(), &now) != 0 ||
          !(NodeId{now.st_dev, now.st_ino} == folder.id))
        continue;
    }
    auto names = base::list_folder(fd.get());
    if (!names) continue;
    for (const std::string& name : *names) {
      struct stat entry {};
      if (::fstatat(fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(entry.st_mode)) {
        if (entry.st_nlink > 1 && !linked_files_seen_.insert({entry.st_dev, entry.st_ino}).second)
          continue;
        if (entry.st_size > 0) bytes_[*folder.device] += static_cast<std::uint64_t>(entry.st_size);
        continue;
      }
      if (!S_ISDIR(entry.st_mode)) continue;
      std::string path = walk_child_path(folder.path, name);
      const std::string* device = crosses_mounts ? device_of(path) : folder.device;
      if (device == nullptr || !counted_.contains(*device)) continue;
      const NodeId id{entry.st_dev, entry.st_ino};
      if (!folders_seen_.insert(id).second) continue;
      pending.push_back({std::move(path), id, device});
    }
  }
}

}  // namespace montaro::storage
