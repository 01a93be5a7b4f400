// inotify has no recursive watch: one watch per folder, added for every folder that appears
// (moved in or made) and dropped for every folder that leaves. One thread per watcher waits in
// poll() on the inotify descriptor and an eventfd that the destructor uses to wake it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/error_domain.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "platform/folder_watcher.hpp"

namespace montaro::platform {

namespace fs = std::filesystem;

namespace {

// Reads are not watched: a publish hashing every file would wake the watcher for nothing.
constexpr std::uint32_t k_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_EXCL_UNLINK;

bool under(const fs::path& path, const fs::path& folder) {
  const std::string& p = path.native();
  const std::string& f = folder.native();
  return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

class InotifyWatcher final : public FolderWatcher {
 public:
  InotifyWatcher(fs::path root, Handler handler, base::UniqueFd inotify, base::UniqueFd wake)
      : root_(std::move(root)),
        handler_(std::move(handler)),
        inotify_(std::move(inotify)),
        wake_(std::move(wake)) {}

  ~InotifyWatcher() override {
    stopping_.store(true);
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    // The handler must not drop its own watcher: the join would wait for itself.
    assert(thread_.get_id() != std::this_thread::get_id());
    if (thread_.joinable()) thread_.join();
  }

  base::Status watch_root() {
    int wd = ::inotify_add_watch(inotify_.get(), root_.c_str(), k_mask);
    if (wd < 0) return base::fail(watch_error(errno, root_));
    root_wd_ = wd;
    dirs_[wd] = root_;
    return add_below(root_, nullptr);
  }

  void run_thread() {
    thread_ = std::thread([this] { loop(); });
  }

 private:
  static base::Error watch_error(int err, const fs::path& folder) {
    if (err == ENOSPC) {
      return base::Error("can't watch " + folder.string() +
                         ": this PC's limit of watched folders is reached "
                         "(fs.inotify.max_user_watches)");
    }
    return base::errno_error("can't watch " + folder.string(), err);
  }

  // Watches every folder below `folder`; with `found`, also lists what it holds.
  base::Status add_below(const fs::path& folder, std::vector<fs::path>* found) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (found) found->push_back(it->path());
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      if (auto added = add_one(it->path()); !added) return added;
    }
    return {};
  }

  base::Status add_one(const fs::path& folder) {
    int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), k_mask | IN_DONT_FOLLOW);
    if (wd >= 0) {
      dirs_[wd] = folder;
      return {};
    }
    // Gone again already, or not ours to read: the publish can't see into it either.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
    return base::fail(watch_error(errno, folder));
  }

  void drop_below(const fs::path& folder) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first != root_wd_ && under(it->second, folder)) {
        ::inotify_rm_watch(inotify_.get(), it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void rename_below(const fs::path& from, const fs::path& to) {
    for (auto& [wd, path] : dirs_) {
      if (wd == root_wd_ || !under(path, from)) continue;
      path = to / path.lexically_relative(from);
      if (path.filename().empty()) path = path.parent_path();
    }
  }

  bool watching(const fs::path& folder) const {
    for (const auto& [wd, path] : dirs_) {
      if (path == folder) return true;
    }
    return false;
  }

  void report(FolderEvent::Kind kind, std::vector<fs::path> paths) {
    if (stopping_.load()) return;
    call(FolderNotice{FolderEvent{kind, std::move(paths)}, {}});
  }
  void report_error(std::string text) {
    if (stopping_.load()) return;
    call(FolderNotice{std::nullopt, std::move(text)});
  }
  void call(const FolderNotice& notice) {
    try {
      handler_(notice);
    } catch (const std::exception& e) {
      spdlog::warn("folder watcher handler failed: {}", e.what());
    }
  }

  // A new folder's files may have been written before its watch existed: they come with it.
  void folder_appeared(FolderEvent::Kind kind, std::vector<fs::path> paths,
                       const fs::path& folder) {
    if (auto added = add_one(folder); !added) {
      report_error(added.error().full_text());
      return;
    }
    if (kind == FolderEvent::Kind::create) {
      if (auto added = add_below(folder, &paths); !added) report_error(added.error().full_text());
    } else if (auto added = add_below(folder, nullptr); !added) {
      report_error(added.error().full_text());
    }
    report(kind, std::move(paths));
  }

  struct MovedFrom {
    std::uint32_t cookie;
    fs::path path;
    bool folder;
  };

  // A move out of the tree has no partner: its folder's watches must go with it.
  void flush_move() {
    if (!moved_from_) return;
    MovedFrom from = std::move(*moved_from_);
    moved_from_.reset();
    if (from.folder) drop_below(from.path);
    report(FolderEvent::Kind::rename, {from.path});
  }

  void root_gone() {
    gone_ = true;
    for (const auto& [wd, path] : dirs_) ::inotify_rm_watch(inotify_.get(), wd);
    dirs_.clear();
    report_error("stopped watching " + root_.string() +
                 ": the folder was moved or removed, or its drive went away");
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      flush_move();
      // Folders made meanwhile went unseen; watching one twice only gives its watch back. They
      // are watched before the error goes out, so whatever follows it is seen.
      auto added = add_below(root_, nullptr);
      report_error("too many changes at once in " + root_.string() + ": some were missed");
      if (!added) report_error(added.error().full_text());
      return;
    }
    auto dir = dirs_.find(ev.wd);
    if (dir == dirs_.end()) return;  // a watch already dropped
    bool is_root = ev.wd == root_wd_;
    if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      if (is_root) {
        flush_move();
        root_gone();
      } else if (ev.mask & IN_IGNORED) {
        dirs_.erase(dir);
      }
      return;  // the parent's own event names a sub-folder that left
    }
    if (ev.len == 0) return;
    fs::path path = dir->second / ev.name;
    bool folder = (ev.mask & IN_ISDIR) != 0;

    if (ev.mask & IN_MOVED_TO) {
      if (moved_from_ && moved_from_->cookie == ev.cookie) {
        MovedFrom from = std::move(*moved_from_);
        moved_from_.reset();
        if (!folder) {
          report(FolderEvent::Kind::rename, {from.path, path});
        } else if (watching(from.path)) {
          rename_below(from.path, path);
          report(FolderEvent::Kind::rename, {from.path, path});
        } else {
          folder_appeared(FolderEvent::Kind::rename, {from.path, path}, path);
        }
        return;
      }
      flush_move();
      if (folder) {
        folder_appeared(FolderEvent::Kind::rename, {path}, path);
      } else {
        report(FolderEvent::Kind::rename, {path});
      }
      return;
    }
    flush_move();
    if (ev.mask & IN_MOVED_FROM) {
      moved_from_ = MovedFrom{ev.cookie, path, folder};
      return;
    }
    if ((ev.mask & IN_CREATE) && folder) {
      folder_appeared(FolderEvent::Kind::create, {path}, path);
    } else if (ev.mask & IN_CREATE) {
      report(FolderEvent::Kind::create, {path});
    } else if (ev.mask & IN_DELETE) {
      report(FolderEvent::Kind::remove, {path});
    } else {
      report(FolderEvent::Kind::modify, {path});
    }
  }

  void loop() {
    base::set_thread_name("folder watch");
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (!stopping_.load() && !gone_) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        report_error(base::errno_error("folder watcher stopped", errno).full_text());
        return;
      }
      if (fds[1].revents) return;
      ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        report_error(base::errno_error("folder watcher stopped", errno).full_text());
        return;
      }
      for (ssize_t at = 0; at < got && !stopping_.load() && !gone_;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*ev);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      // Both halves of a move come in one read; a lone half left the tree.
      flush_move();
    }
  }

  const fs::path root_;
  const Handler handler_;
  base::UniqueFd inotify_;
  base::UniqueFd wake_;
  std::atomic<bool> stopping_{false};
  // Only the watcher's thread touches these once it runs.
  std::unordered_map<int, fs::path> dirs_;
  int root_wd_ = -1;
  std::optional<MovedFrom> moved_from_;
  bool gone_ = false;
  std::thread thread_;  // last: it starts after everything it uses exists
};

}  // namespace

base::Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const fs::path& folder,
                                                                  Handler handler) {
  fs::path root = folder.lexically_normal();
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();  // "a/b/"
  base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) {
    if (errno == EMFILE) {
      return base::fail("can't watch " + folder.string() +
                        ": this PC's limit of folder watchers is reached "
                        "(fs.inotify.max_user_instances)");
    }
    return base::fail(base::errno_error("can't start a folder watcher", errno));
  }
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::fail(base::errno_error("can't start a folder watcher", errno));
  auto watcher = std::make_unique<InotifyWatcher>(std::move(root), std::move(handler),
                                                  std::move(inotify), std::move(wake));
  MONTARO_TRY_VOID(watcher->watch_root());
  try {
    watcher->run_thread();
  } catch (const std::system_error& e) {
    return base::fail(base::Error("can't start a folder watcher").caused_by(e.what()));
  }
  return std::unique_ptr<FolderWatcher>(std::move(watcher));
}

}  // namespace montaro::platform
