/*
 * Lists a release archive's entries, or unpacks them into a folder it makes itself. Both run the
 * same walk; unpacking adds a FolderWriter, which makes folders and files relative to open
 * descriptors. Syncing goes from the inside out: each file as it ends, then the folders, the new
 * folder and its parent. The digests are compared only after the files are written, so a failure
 * once the folder is made leads to its removal.
 */
#include "platform/updater/release_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/error_domain.hpp"
#include "base/remove_tree.hpp"
#include "base/unique_fd.hpp"
#include "platform/updater/detail/release_walk.hpp"
#include "platform/updater/update_error.hpp"

namespace montaro::platform::updater {

namespace {

namespace fs = std::filesystem;

base::Error io_error(std::string what, int err) {
  return base::Error("The update could not be unpacked", UpdateError::file_system)
      .caused_by(std::move(what))
      .caused_by(base::os_error_text(err));
}

base::Status sync_fd(int fd, const std::string& what) {
  if (::fsync(fd) != 0) return base::fail(io_error("sync " + what, errno));
  return {};
}

// Writes the entries beneath the new folder open as `root`, never through a link: every folder is
// opened with O_NOFOLLOW and every file is made afresh.
class FolderWriter final : public detail::ReleaseSink {
 public:
  explicit FolderWriter(base::UniqueFd root) : root_(std::move(root)) {}

  base::Status folder(const std::string& path) override {
    // Opening is what makes the folder, so the descriptor itself is not needed further.
    auto opened = open_folder(path);
    if (!opened) return base::fail(std::move(opened).error());
    return {};
  }

  base::Status begin_file(const std::string& path, bool executable) override {
    const std::size_t slash = path.rfind('/');
    base::UniqueFd parent;
    if (slash != std::string::npos) {
      auto opened = open_folder(path.substr(0, slash));
      if (!opened) return base::fail(std::move(opened).error());
      parent = std::move(*opened);
    }
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const mode_t mode = executable ? 0755 : 0644;
    file_.reset(::openat(parent ? parent.get() : root_.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file_) return base::fail(io_error("make " + path, errno));
    // The umask may clear bits of the mode given to openat: 0755 under 077 becomes 0700. fchmod
    // sets the mode in full.
    if (::fchmod(file_.get(), mode) != 0)
      return base::fail(io_error("set the mode of " + path, errno));
    // Kept for the error texts of file_data and end_file, which are given no path.
    file_path_ = path;
    return {};
  }

  base::Status file_data(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      // write may take only part of the bytes, so the rest goes round again; after EINTR the same
      // span is tried once more.
      const ssize_t wrote = ::write(file_.get(), bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return base::fail(io_error("write " + file_path_, errno));
      }
      bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return {};
  }

  base::Status end_file() override {
    if (auto synced = sync_fd(file_.get(), file_path_); !synced) return synced;
    if (auto closed = file_.close(); !closed)
      return base::fail(io_error("close " + file_path_, EIO));
    return {};
  }

  // Every folder made, deepest first, then the new folder itself.
  base::Status sync_folders() {
    // In reverse, "a/b" comes before "a". The folders already stand, so open_folder adds nothing
    // to the set while it is being walked.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      auto opened = open_folder(*it);
      if (!opened) return base::fail(std::move(opened).error());
      if (auto synced = sync_fd(opened->get(), *it); !synced) return synced;
    }
    return sync_fd(root_.get(), "the new folder");
  }

 private:
  // The folder at `path` beneath the root, made with its parents where missing.
  base::Result<base::UniqueFd> open_folder(const std::string& path) {
    base::UniqueFd at;
    std::size_t start = 0;
    // For "a/b" the first round makes and opens "a" from the root and start becomes 2; the second
    // does the same for "b" from "a", and start 4 passes the size 3.
    while (start <= path.size()) {
      const std::size_t slash = std::min(path.find('/', start), path.size());
      const std::string part = path.substr(start, slash - start);
      const int parent = at ? at.get() : root_.get();
      // EEXIST is usual for a parent made earlier. It does not tell a folder from a file or a
      // link, so the open below settles that.
      if (::mkdirat(parent, part.c_str(), 0755) == 0) {
        folders_.insert(path.substr(0, slash));
      } else if (errno != EEXIST) {
        return base::fail(io_error("make the folder " + path.substr(0, slash), errno));
      }
      base::UniqueFd next(
          ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return base::fail(io_error("open the folder " + path.substr(0, slash), errno));
      // The parent stays open until the child has been opened from it.
      at = std::move(next);
      start = slash + 1;
    }
    return at;
  }

  base::UniqueFd root_;
  base::UniqueFd file_;
  std::string file_path_;
  // Ordered by path, so a folder comes after its parents.
  std::set<std::string> folders_;
};

}  // namespace

base::Result<std::vector<ReleaseEntry>> read_release_entries(std::span<const std::uint8_t> archive,
                                                             const ReleaseLimits& limits) {
  return detail::walk_release(archive, limits, nullptr);
}

base::Status unpack_release(std::span<const std::uint8_t> archive, const fs::path& into,
                            const ReleaseLimits& limits) {
  // mkdir fails on a path that exists, and this return comes before the removal below, so a folder
  // that stood here earlier is not removed.
  if (::mkdir(into.c_str(), 0755) != 0) return base::fail(io_error("make " + into.string(), errno));
  // Gathers the failures into one status for a single clean-up, and lets go of the writer and its
  // descriptors before that runs.
  auto unpacked = [&]() -> base::Status {
    base::UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return base::fail(io_error("open " + into.string(), errno));
    FolderWriter writer(std::move(root));
    auto walked = detail::walk_release(archive, limits, &writer);
    if (!walked) return base::fail(std::move(walked).error());
    if (auto synced = writer.sync_folders(); !synced) return synced;
    // A bare name such as "release" has an empty parent path; the folder holding it is then ".".
    const fs::path parent = into.parent_path().empty() ? fs::path(".") : into.parent_path();
    base::UniqueFd above(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above) return base::fail(io_error("open " + parent.string(), errno));
    // The new folder's name is an entry of its parent, so the parent needs a sync of its own.
    return sync_fd(above.get(), parent.string());
  }();
  // The caller gets the error that stopped the unpacking; how the removal went is not reported.
  if (!unpacked) base::remove_tree_no_follow(into);
  return unpacked;
}

}  // namespace montaro::platform::updater
