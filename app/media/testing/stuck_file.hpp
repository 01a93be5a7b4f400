#pragma once
// A file that can't be deleted while the guard lives, for the cache's failure to empty itself:
// immutable where the file system allows it (also to root), else in a folder without write
// permission.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace montaro::media::testing {

class StuckFile {
 public:
  explicit StuckFile(std::filesystem::path file) : file_(std::move(file)) {
    immutable_ = set_immutable(true);
    if (!immutable_) {
      std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
    }
  }
  ~StuckFile() {
    if (immutable_) {
      set_immutable(false);
    } else {
      std::error_code ec;
      std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
    }
  }
  StuckFile(const StuckFile&) = delete;
  StuckFile& operator=(const StuckFile&) = delete;

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path file_;
  bool immutable_ = false;
};

}  // namespace montaro::media::testing
