/*
 * Keeps a recursive inotify watch and turns its events into sets of paths relative to the root.
 * The constructor watches the folders already there without counting their files. After that,
 * take_events drains the descriptor and looks up each event's folder by watch descriptor, and a
 * new folder goes back through watch, this time counting what it holds.
 */
#include "tests/e2e/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace montaro::test {

namespace fs = std::filesystem;

namespace {
constexpr std::uint32_t watched = IN_CREATE | IN_MOVED_TO | IN_OPEN | IN_CLOSE_WRITE;
}

FolderWatch::FolderWatch(fs::path root, std::string staging)
    : root_(std::move(root)), staging_(std::move(staging)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_) throw std::runtime_error("no inotify");
  watch({}, false);
}

bool FolderWatch::in_staging(const fs::path& relative) const {
  // Only the first path component counts: with staging "tmp", "tmp/a/f" is staged but "a/tmp/f" is
  // not.
  return !relative.empty() && *relative.begin() == staging_;
}

void FolderWatch::watch(const fs::path& relative, bool count_files) {
  int wd = ::inotify_add_watch(fd_.get(), (root_ / relative).c_str(), watched | IN_ONLYDIR);
  if (wd < 0) return;  // gone again
  // A folder renamed within the tree gets its old descriptor back, so this replaces its stale
  // path.
  folders_[wd] = relative;
  // What got in before the watch did.
  std::error_code ec;
  for (fs::directory_iterator it(root_ / relative, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path inner = relative / it->path().filename();
    // A link to a directory is not descended into, which avoids loops; it counts as a file.
    if (it->is_directory(ec) && !it->is_symlink(ec)) watch(inner, count_files);
    else if (count_files) appeared(inner);
  }
}

void FolderWatch::appeared(const fs::path& relative) {
  (in_staging(relative) ? staged_ : placed_).insert(relative);
}

void FolderWatch::take_events() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    // An empty queue gives EAGAIN here, which ends the drain.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      auto folder = folders_.find(e->wd);
      if (folder == folders_.end() || e->len == 0) continue;
      fs::path inner = folder->second / e->name;
      if (e->mask & IN_ISDIR) {
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) watch(inner, true);
      } else {
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) appeared(inner);
        if ((e->mask & IN_OPEN) && !in_staging(inner)) opened_.insert(inner);
        if (e->mask & IN_CLOSE_WRITE) ++written;
      }
    }
  }
}

}  // namespace montaro::test
