#include "app/storage/file_hash_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/clock.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::storage {

namespace {

std::int64_t ns_since_1970(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity identity_of(const struct ::stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), ns_since_1970(status.st_mtim),
          ns_since_1970(status.st_ctim)};
}

base::Expected<OpenedFile, OpenFileError> open_file_beneath(base::FoldersBeneath& folders,
                                                             std::string_view relative) {
  const auto [parent, name] = base::split_parent(relative);
  if (name.empty() || name == "." || name == "..") return base::fail(EINVAL);
  auto folder = folders.folder(parent);
  if (!folder) return base::fail(folder.error().err);
  const std::string name_text(name);
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open.
  const int fd =
      ::openat(*folder, name_text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return base::fail(errno);
  OpenedFile opened{base::UniqueFd(fd), {}};
  struct ::stat status{};
  if (::fstat(fd, &status) != 0) return base::fail(errno);
  if (S_ISDIR(status.st_mode)) return base::fail(EISDIR);
  if (!S_ISREG(status.st_mode)) return base::fail(EINVAL);
  opened.identity = identity_of(status);
  return opened;
}

std::optional<std::string> FileHashCache::cached(const FileIdentity& identity) {
  std::lock_guard held(mutex_);
  const auto found = entries_.find({identity.device, identity.inode});
  if (found == entries_.end() || !(found->second.identity == identity)) return std::nullopt;
  return found->second.sha256;
}

void FileHashCache::keep(const FileIdentity& identity, std::string sha256) {
  std::lock_guard held(mutex_);
  if (entries_.size() >= k_max_entries) entries_.clear();
  entries_.insert_or_assign(NodeKey{identity.device, identity.inode},
                            Entry{identity, std::move(sha256)});
}

base::Result<std::string> FileHashCache::sha256(const OpenedFile& file) {
  if (auto known = cached(file.identity)) return std::move(*known);
  // Read outside the lock: two callers may read one file at once, and both keep the same digest.
  MONTARO_TRY(std::string digest, engine::blobs::sha256_open_file_hex(file.fd));
  struct ::stat after{};
  if (::fstat(file.fd.get(), &after) != 0) return base::fail("the file's status can't be read");
  // A write while it was read changed the change time at least; what was read is no one version.
  if (!(identity_of(after) == file.identity)) return base::fail("the file changed while read");
  // Compared with the file's own times, so the real clock: an edit in the same tick as this
  // change would leave the same identity behind.
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   base::system_clock().system_now().time_since_epoch())
                                   .count();
  if (file.identity.changed_ns <= now_ns - settled_ns_) keep(file.identity, digest);
  return digest;
}

FileHashCache& file_hash_cache() {
  static FileHashCache cache;
  return cache;
}

std::optional<HashedFile> hash_file_beneath(base::FoldersBeneath& folders,
                                            std::string_view relative) {
  auto opened = open_file_beneath(folders, relative);
  if (!opened) return std::nullopt;
  auto digest = file_hash_cache().sha256(*opened);
  if (!digest) return std::nullopt;
  return HashedFile{opened->identity, std::move(digest).value()};
}

}  // namespace montaro::storage
