#pragma once
// The SHA-256 of library project databases, kept while the file stays as it was hashed. The
// versions view asks for it every few seconds per shown project; a database of a few hundred
// megabytes is read again only when its size, inode or times say it may have changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/error.hpp"

namespace montaro::checkout {

// What says a file may have changed, read without following a link.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // the inode's change time: a write that restores mtime moves it
  bool operator==(const FileStamp&) const = default;
};

class DbHashCache {
 public:
  // The file's digest (64 lower-case hex digits), hashed again only when its stamp moved. A
  // digest whose file changed while it was read is answered but not kept. Blocking; any thread.
  base::Result<std::string> sha256(const std::filesystem::path& file);

  // How many times a file was read whole; for tests.
  std::uint64_t hashed() const;

 private:
  struct Entry {
    FileStamp stamp;
    std::string digest;
  };
  // Plenty for the projects one page shows; past it the memory starts again.
  static constexpr std::size_t k_max_entries = 64;

  mutable std::mutex mutex_;  // guards entries_ and hashed_; never held while hashing
  std::map<std::filesystem::path, Entry> entries_;
  std::uint64_t hashed_ = 0;
};

}  // namespace montaro::checkout
