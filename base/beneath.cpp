/*
 * Opens folders by a relative path below a root descriptor, making missing ones on request, and
 * follows no symbolic link on the way down. One openat2 call for the whole path is tried first;
 * failing that, a walk goes part by part, makes folders and finds the part to blame.
 * FoldersBeneath keeps recently used folders open, the latest first, and starts from the nearest
 * ancestor among them.
 */
#include "base/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace montaro::base {

namespace {

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Cleared once the kernel answers that it has no openat2, so the walk is taken at once after.
std::atomic<bool> openat2_known_missing{false};

// An empty part comes from a leading, trailing or doubled slash.
bool bad_part(std::string_view part) { return part.empty() || part == "." || part == ".."; }

std::string joined(std::string_view prefix, std::string_view rest) {
  if (prefix.empty()) return std::string(rest);
  std::string out(prefix);
  out += '/';
  out += rest;
  return out;
}

// Walks `rest` below `from`, the folder at `prefix` below the root, one part at a time.
Expected<UniqueFd, BeneathError> walk(int from, std::string_view prefix, std::string_view rest, bool create) {
  UniqueFd current;
  int at = from;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rest.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? rest.size() : slash;
    const std::string part(rest.substr(start, end - start));
    // Names the path from the root down to the failing part: prefix "a" and rest "b/c" failing at
    // "b" give "a/b".
    const auto failed = [&](int err) {
      return fail(BeneathError{err, joined(prefix, rest.substr(0, end))});
    };
    if (bad_part(part)) return failed(EINVAL);
    int fd = ::openat(at, part.c_str(), folder_flags);
    if (fd < 0 && errno == ENOENT && create) {
      // Another writer may make it first; what stands there is checked by the open below.
      if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
      fd = ::openat(at, part.c_str(), folder_flags);
    }
    if (fd < 0) {
      // Saved first, as the fstatat below may overwrite it.
      int err = errno;
      // O_PATH opens of a link answer ENOTDIR like a file's; the link is told apart here.
      struct stat st{};
      if (err == ENOTDIR && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      return failed(err);
    }
    // `current` takes over the descriptor and `at` borrows its number for the next part; `from`
    // stays the caller's.
    current.reset(fd);
    at = fd;
    if (slash == std::string_view::npos) return current;
    start = slash + 1;
  }
}

Expected<UniqueFd, BeneathError> open_below(int from, std::string_view prefix, std::string_view rest, bool create) {
  // An empty path means `from` itself; the duplicate gives the caller a descriptor of its own.
  if (rest.empty()) {
    const int fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(BeneathError{errno, {}});
    return UniqueFd(fd);
  }
  // Empty parts must be found here as well, since openat2 would accept "a//b" where the walk
  // answers EINVAL.
  bool plain = true;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rest.find('/', start);
    plain = plain && !bad_part(rest.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The walk refuses "." and ".." (which openat2 would resolve beneath) and names the part.
  if (plain && !openat2_known_missing.load(std::memory_order_relaxed)) {
    // Zeroed because the kernel refuses a mode when nothing is to be created.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(rest);
    const long fd = ::syscall(SYS_openat2, from, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno == ENOSYS) openat2_known_missing.store(true, std::memory_order_relaxed);
    // Any failure is left to the walk: it makes what is missing and names the part at fault.
  }
  return walk(from, prefix, rest, create);
}

}  // namespace

Expected<UniqueFd, int> open_folder(const std::filesystem::path& path) {
  // Without O_NOFOLLOW, the root's own path may lead through links; only the parts below it may
  // not.
  const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  return UniqueFd(fd);
}

Expected<std::vector<std::string>, int> list_folder(int folder) {
  // An O_PATH descriptor can't be read, so the folder is opened anew, which also starts the
  // listing at its first entry.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  // fdopendir takes over `fd` only on success; after a failure it is still ours to close.
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(errno);
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

Expected<UniqueFd, BeneathError> open_folder_beneath(int root, std::string_view relative, bool create) {
  return open_below(root, {}, relative, create);
}

Expected<UniqueFd, BeneathError> walk_folder_beneath(int root, std::string_view relative, bool create) {
  // The walk would refuse the empty part, so the root itself is left to open_below.
  if (relative.empty()) return open_below(root, {}, relative, create);
  return walk(root, {}, relative, create);
}

std::pair<std::string_view, std::string_view> split_parent(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  // "f" gives an empty parent, which the functions above read as the root; "a/b/c" gives "a/b" and
  // "c".
  if (slash == std::string_view::npos) return {{}, relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

Expected<FoldersBeneath, int> FoldersBeneath::open(const std::filesystem::path& root) {
  auto fd = open_folder(root);
  if (!fd) return fail(fd.error());
  return FoldersBeneath(std::move(*fd));
}

// The descriptor returned is borrowed: it belongs to this object and lasts only while its entry
// stays in the list.
Expected<int, BeneathError> FoldersBeneath::folder(std::string_view relative, bool create) {
  if (relative.empty()) return root_.get();
  const auto find = [&](std::string_view path) {
    for (auto it = recent_.begin(); it != recent_.end(); ++it)
      if (it->first == path) return it;
    return recent_.end();
  };
  if (auto hit = find(relative); hit != recent_.end()) {
    recent_.splice(recent_.begin(), recent_, hit);
    return recent_.front().second.get();
  }
  // From the nearest ancestor kept open, else from the root.
  int from = root_.get();
  std::string_view prefix;
  // For "a/b/c" this looks up "a/b", then "a". A hit here does not move the ancestor forward in
  // the list.
  for (std::string_view up = relative;;) {
    const std::size_t slash = up.rfind('/');
    if (slash == std::string_view::npos) break;
    up = up.substr(0, slash);
    if (auto hit = find(up); hit != recent_.end()) {
      from = hit->second.get();
      prefix = up;
      break;
    }
  }
  // The extra one skips the slash: "a/b/c" below "a" leaves "b/c".
  const std::string_view rest = prefix.empty() ? relative : relative.substr(prefix.size() + 1);
  auto opened = open_below(from, prefix, rest, create);
  if (!opened) return fail(std::move(opened).error());
  recent_.emplace_front(std::string(relative), std::move(*opened));
  // Dropped only after the open, because `from` may belong to the last entry. With the newest in
  // front, the last is the one unused by direct lookup for longest.
  if (recent_.size() > kept) recent_.pop_back();
  return recent_.front().second.get();
}

}  // namespace montaro::base
