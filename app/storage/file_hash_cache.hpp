#pragma once
// SHA-256 digests of files, reached below a folder without following any link and read through
// the open handle, kept by what identifies the file's content without reading it: its device,
// inode, size, modification and change time. The change time can't be set back by a program, so
// an edit that keeps size and modification time still misses the cache. One cache for the
// process; blocking, and safe to use from several threads.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/beneath.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace montaro::storage {

// What a file's status says of its content.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970
  std::int64_t changed_ns = 0;   // status change, since 1970
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct ::stat& status);

// A regular file open for reading, with its identity when it was opened.
struct OpenedFile {
  base::UniqueFd fd;
  FileIdentity identity;
};

// Why a file below a folder was not opened: ELOOP when a link stands at the file or on the way,
// EISDIR for a folder, EINVAL for anything else that is not a regular file or a bad relative
// path, else the system's errno.
using OpenFileError = int;

// Opens the regular file `relative` ('/'-separated) below the folders' root, no part a link.
base::Expected<OpenedFile, OpenFileError> open_file_beneath(base::FoldersBeneath& folders,
                                                             std::string_view relative);

class FileHashCache {
 public:
  // Keeps this many files; when full it starts again empty, which costs only reads.
  static constexpr std::size_t k_max_entries = 400'000;
  // The file system stamps times from a coarse clock, so two writes a few milliseconds apart can
  // leave the same times behind: a digest is kept only once the file's last change is this old.
  static constexpr std::int64_t k_settled_ns = 2'000'000'000;

  // `settled_ns`: how old a change must be for its digest to be kept.
  explicit FileHashCache(std::int64_t settled_ns = k_settled_ns) : settled_ns_(settled_ns) {}

  // The digest (64 lower-case hex digits) of the open file, read from where the handle stands
  // unless the cache holds it for this identity. Fails when the file can't be read or its status
  // changed while it was read (then nothing is kept). A file changed within the last
  // `settled_ns` is read again next time.
  base::Result<std::string> sha256(const OpenedFile& file);

  // The digest kept for this identity, none when the cache has none.
  std::optional<std::string> cached(const FileIdentity& identity);

 private:
  struct NodeKey {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const NodeKey&) const = default;
  };
  struct NodeKeyHash {
    std::size_t operator()(const NodeKey& key) const {
      return std::hash<std::uint64_t>()(key.inode * 1'000'003u ^ key.device);
    }
  };
  struct Entry {
    FileIdentity identity;
    std::string sha256;
  };
  void keep(const FileIdentity& identity, std::string sha256);

  const std::int64_t settled_ns_;
  std::mutex mutex_;
  std::unordered_map<NodeKey, Entry, NodeKeyHash> entries_;
};

// The process's cache.
FileHashCache& file_hash_cache();

// The digest of the regular file `relative` below the folders' root, opened as
// open_file_beneath does, through the process's cache; none when it can't be opened or read.
struct HashedFile {
  FileIdentity identity;
  std::string sha256;
};
std::optional<HashedFile> hash_file_beneath(base::FoldersBeneath& folders,
                                            std::string_view relative);

}  // namespace montaro::storage
