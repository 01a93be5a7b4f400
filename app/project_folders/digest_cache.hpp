#pragma once
// SHA-256 digests of files, kept by path with the size and modification time they were read at,
// so that a file is read again only once it changed. One cache for the whole process; it only
// grows while the program runs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace montaro::engine::blobs {
struct WalkEntry;
}

namespace montaro::project_folders {

// What tells a file's content changed without reading it.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp a folder walk read; none when it read no metadata.
std::optional<FileStamp> stamp_of(const engine::blobs::WalkEntry& entry);
// The stamp of the file at `path`, links followed; none when it can't be read.
std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path);

class DigestCache {
 public:
  // The stored digest when the path was hashed at this stamp; else the file is hashed (outside
  // the lock, so two callers may hash one file at once) and the digest stored. A read error is
  // answered and nothing is stored.
  base::Result<std::string> sha256(const std::filesystem::path& path, const FileStamp& stamp);

 private:
  struct Entry {
    FileStamp stamp;
    std::string sha256;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by the path's text, compared exactly
};

// The process's cache.
DigestCache& digest_cache();

// Blocking: the digest of the file (64 lower-case hex digits), from the process's cache when its
// stamp is unchanged.
base::Result<std::string> cached_file_sha256(const std::filesystem::path& path,
                                             const FileStamp& stamp);

}  // namespace montaro::project_folders
