#pragma once
// The bytes of regular files below folders, per file system. Links are never followed below a
// folder, each folder is entered once however often it is reached (a link to it given as another
// folder, a bind mount) and each file is counted once however many names it has, so nothing is
// counted twice. Blocking; one tally belongs to one thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "app/storage/mount_map.hpp"

namespace montaro::storage {

class FolderTally {
 public:
  // `counted`: the devices ("major:minor") whose bytes are wanted; a folder on any other file
  // system is not entered, so a share holding a network or memory mount doesn't walk it.
  FolderTally(const MountMap& mounts, std::set<std::string> counted);

  // Walks the folder at its real path (absolute, links resolved). An entry that can't be read
  // is skipped and the walk goes on.
  void add_folder(const std::string& real_path);

  // Bytes by device.
  const std::map<std::string, std::uint64_t>& bytes() const { return bytes_; }

 private:
  struct NodeId {
    dev_t device;
    ino_t inode;
    bool operator==(const NodeId&) const = default;
  };
  struct NodeHash {
    std::size_t operator()(const NodeId& id) const {
      return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 1000003u ^
                                        static_cast<std::uint64_t>(id.device));
    }
  };
  // The device of a folder met in the walk of a folder that holds other mounts.
  const std::string* device_of(const std::string& path) const;

  const MountMap& mounts_;
  std::set<std::string> counted_;
  std::map<std::string, std::uint64_t> bytes_;
  std::unordered_set<NodeId, NodeHash> folders_seen_;
  std::unordered_set<NodeId, NodeHash> linked_files_seen_;  // only files with more than one name
};

}  // namespace montaro::storage
