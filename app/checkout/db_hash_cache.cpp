/*
 * Answers a file's digest from memory while its lstat stamp equals the kept one, and otherwise
 * reads the file whole. The stamp is taken before and after the read, and an entry is stored only
 * when both agree. The mutex is taken afresh for each short look at the map, so two callers may
 * hash the same file at once.
 */
#include "app/checkout/db_hash_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "engine/blobs/sha256_file.hpp"

namespace montaro::checkout {
namespace {

std::int64_t stamp_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), stamp_ns(st.st_mtim),
                   stamp_ns(st.st_ctim)};
}

}  // namespace

base::Result<std::string> DbHashCache::sha256(const std::filesystem::path& file) {
  const std::optional<FileStamp> before = file_stamp(file);
  if (before) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(file);
    if (found != entries_.end() && found->second.stamp == *before) return found->second.digest;
  }
  auto digest = engine::blobs::sha256_file_hex(file);
  {
    std::lock_guard lock(mutex_);
    ++hashed_;
    // Dropped before the result is looked at, so a failed read leaves no older digest behind.
    entries_.erase(file);
  }
  if (!digest) return digest;
  const std::optional<FileStamp> after = file_stamp(file);
  // A link has no stamp, so its digest is answered but not kept.
  if (before && after == before) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= k_max_entries) entries_.clear();
    entries_[file] = Entry{*before, *digest};
  }
  return digest;
}

std::uint64_t DbHashCache::hashed() const {
  std::lock_guard lock(mutex_);
  return hashed_;
}

}  // namespace montaro::checkout
