#pragma once
// Reaching folders below a root folder without ever following a symbolic link, so that a link
// standing inside the root can't lead a write (or a read) to a place outside it. Every step works
// on descriptors: folders are opened with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where
// the kernel has it, else by a walk of one part at a time with O_NOFOLLOW, and made with mkdirat.
// Blocking; a FoldersBeneath belongs to one thread at a time.

#include <cerrno>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace montaro::base {

// Why a folder below the root was not reached.
struct BeneathError {
  // ELOOP: a link stands on the way; ENOTDIR: something that is not a folder does; EINVAL: the
  // relative path has an empty, "." or ".." part; else the system's errno.
  int err = 0;
  // The relative path up to and including the part at fault ("a/b"); empty when no part is.
  std::string at;

  // A link or something else than a folder on the way: the path leads nowhere a file may go.
  bool refused() const { return err == ELOOP || err == ENOTDIR; }
};

// Opens the folder at `path` (links in it followed: the root is the caller's own choice) for the
// *at calls below. Fails with errno.
Expected<UniqueFd, int> open_folder(const std::filesystem::path& path);

// Opens the folder `relative` ("/"-separated parts; empty for `root` itself) below the folder
// open as `root`, no part a link. With `create`, missing folders are made on the way (0777
// before the umask).
Expected<UniqueFd, BeneathError> open_folder_beneath(int root, std::string_view relative, bool create = false);

// The names in the folder open as `folder` ("." and ".." left out), in the order the file system
// lists them. Fails with errno.
Expected<std::vector<std::string>, int> list_folder(int folder);

// The same, always one part at a time: what the call above falls back to. Exposed for tests.
Expected<UniqueFd, BeneathError> walk_folder_beneath(int root, std::string_view relative, bool create = false);

// "a/b/c" -> {"a/b", "c"}; a name at the top has an empty parent.
std::pair<std::string_view, std::string_view> split_parent(std::string_view relative);

// The folders below one root that a run of work reaches, each walked once: the most recently
// used ones stay open (files come sorted by path, so a few cover a whole fetch), and a folder not
// kept is walked from its nearest kept ancestor.
class FoldersBeneath {
 public:
  explicit FoldersBeneath(UniqueFd root) : root_(std::move(root)) {}
  static Expected<FoldersBeneath, int> open(const std::filesystem::path& root);

  int root() const { return root_.get(); }
  // The folder `relative` below the root (empty: the root). The descriptor stays valid until
  // the next call.
  Expected<int, BeneathError> folder(std::string_view relative, bool create = false);

 private:
  static constexpr std::size_t kept = 32;
  UniqueFd root_;
  std::list<std::pair<std::string, UniqueFd>> recent_;  // most recently used first
};

}  // namespace montaro::base
