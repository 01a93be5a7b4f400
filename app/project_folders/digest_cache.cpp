/*
 * Answers a file's SHA-256 from memory while the stamp handed in equals the one stored for its
 * path, and hashes the file otherwise. The caller brings the stamp, from a folder walk or from
 * stat; the cache compares it with its entry but never with the file itself.
 */
#include "app/project_folders/digest_cache.hpp"

#include <sys/stat.h>

#include "engine/blobs/fs_ops.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::project_folders {

std::optional<FileStamp> stamp_of(const engine::blobs::WalkEntry& entry) {
  if (!entry.has_metadata) return std::nullopt;
  return FileStamp{entry.size, entry.mtime_s, entry.mtime_nsec};
}

std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec,
                   info.st_mtim.tv_nsec};
}

base::Result<std::string> DigestCache::sha256(const std::filesystem::path& path,
                                              const FileStamp& stamp) {
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(path.native());
    if (found != entries_.end() && found->second.stamp == stamp) return found->second.sha256;
  }
  auto digest = engine::blobs::sha256_file_hex(path);
  if (!digest) return digest;
  std::lock_guard lock(mutex_);
  // Replaces an older entry, so a path keeps one digest; of two callers hashing at once, the later
  // store stays.
  entries_.insert_or_assign(path.native(), Entry{stamp, *digest});
  return digest;
}

DigestCache& digest_cache() {
  // Built on the first call, once even when several threads make it together.
  static DigestCache cache;
  return cache;
}

base::Result<std::string> cached_file_sha256(const std::filesystem::path& path,
                                             const FileStamp& stamp) {
  return digest_cache().sha256(path, stamp);
}

}  // namespace montaro::project_folders
