/*
 * Lists folders, filters names and asks the system about drives, space and volumes. The walk
 * recurses with one shared output list and sorts it once at the end, so the order the kernel lists
 * entries in doesn't matter. Errors are treated in two ways: walking, syncing and comparing
 * volumes return them with the path, while the drive, space and size queries fall back to false,
 * nothing or a smaller count.
 */
#include "engine/blobs/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::engine::blobs {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

base::Error list_error(const fs::path& path, int err) {
  return base::errno_error(fmt::format("can't list {}", path.string()), err);
}

// Depth-first below dir; rel is the "/"-joined path of dir below the walked folder.
base::Status walk_into(const fs::path& dir, const std::string& rel, std::vector<WalkEntry>& out) {
  // Stays open while subfolders are walked, so each level of depth holds one descriptor.
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return base::fail(list_error(dir, errno));
  int dfd = ::dirfd(handle.get());
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* e = ::readdir(handle.get());
    if (e == nullptr) {
      if (errno != 0) return base::fail(list_error(dir, errno));
      return {};
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // The listing already settled these two types, so they need no stat. Everything else,
    // including an unknown type, is looked at below.
    if (type == DT_LNK || type == DT_DIR) {
    } else {
      // One look at each file, relative to its folder: its type when the listing did not say,
      // and the metadata the publisher needs next.
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        return base::fail(
            base::errno_error(fmt::format("can't read {}", (dir / name).string()), errno));
      }
      // Reached when the listing gave no usable type: the corrected type sends a folder on to the
      // recursion and a link to the skip below.
      if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      } else {
        std::string child = rel.empty()
                                ? base::lossy_utf8(name, base::Lossy::each_byte)
                                : rel + "/" + base::lossy_utf8(name, base::Lossy::each_byte);
        out.push_back({std::move(child), dir / name, static_cast<std::uint64_t>(st.st_size),
                       st.st_mtim.tv_sec, st.st_mtim.tv_nsec, true, S_ISREG(st.st_mode)});
        continue;
      }
    }
    if (type == DT_LNK) continue;
    std::string child_rel = rel.empty()
                                ? base::lossy_utf8(name, base::Lossy::each_byte)
                                : rel + "/" + base::lossy_utf8(name, base::Lossy::each_byte);
    if (auto st = walk_into(dir / name, child_rel, out); !st) return st;
  }
}

}  // namespace

base::Result<std::vector<WalkEntry>> walk_folder(const fs::path& folder) {
  std::vector<WalkEntry> out;
  MONTARO_TRY_VOID(walk_into(folder, "", out));
  // Lossy conversion can give two different names the same relative text; the native full path
  // then decides, so the order is still fixed. Comparison is by byte: "a-b" comes before "a/b", as
  // '-' is 0x2D and '/' is 0x2F.
  std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) {
    if (a.relative != b.relative) return a.relative < b.relative;
    return a.full.native() < b.full.native();
  });
  return out;
}

// Checks the prefix on every component but desktop.ini on the last one only.
// "docs/.montaro-partial/x" is refused at its second part, while "desktop.ini/readme" passes.
bool is_publishable(std::string_view relative) {
  std::string_view last;
  for (std::size_t start = 0;;) {
    auto slash = relative.find('/', start);
    std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.size() >= 9 && part.starts_with(".montaro-")) return false;
    last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  constexpr std::string_view ini = "desktop.ini";
  if (last.size() != ini.size()) return true;
  for (std::size_t i = 0; i < ini.size(); ++i) {
    char c = last[i];
    // Folds ASCII capitals only: 'D' is 68 and becomes 100, 'd'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != ini[i]) return true;
  }
  return false;
}

bool is_solid_state(const fs::path& full) {
  std::error_code ec;
  fs::path canonical = fs::canonical(full, ec);
  if (ec) return false;
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return false;
  // Major number 0 marks a file system without a block device of its own.
  if (major(st.st_dev) == 0) {
    // No block device: memory-backed file systems seek for free; network ones answer false.
    struct statfs sfs {};
    if (::statfs(canonical.c_str(), &sfs) != 0) return false;
    constexpr long tmpfs_magic = 0x01021994;
    constexpr long ramfs_magic = 0x858458f6;
    return sfs.f_type == tmpfs_magic || sfs.f_type == ramfs_magic;
  }
  // A partition's queue lives with its whole disk, one level up.
  fs::path dev = fmt::format("/sys/dev/block/{}:{}", major(st.st_dev), minor(st.st_dev));
  // The entry under /sys/dev/block is a link, and ".." applies after it is followed, so for a
  // partition it leads to the disk's folder. A whole disk answers from the first path; the first
  // readable number wins.
  for (const fs::path& queue : {dev / "queue/rotational", dev / "../queue/rotational"}) {
    std::ifstream in(queue);
    int rotational = -1;
    if (in >> rotational) return rotational == 0;
  }
  return false;
}

void remove_partial_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  fs::path parent = path.parent_path();
  // A trailing slash leaves no filename, and parent_path would then name the folder itself instead
  // of its parent. The rmdir below fails on a folder that still has entries, so other downloads'
  // staging stays.
  if (!parent.empty() && path.has_filename() && parent.filename() == ".montaro-partial") {
    ::rmdir(parent.c_str());
  }
}

base::Status sync_file_system(const fs::path& path) {
  // syncfs needs only some descriptor on the file system; O_DIRECTORY makes the open fail for a
  // path that isn't a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::errno_error(fmt::format("sync {}", path.string()), errno));
  const int synced = ::syncfs(fd);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (synced != 0) return base::fail(base::errno_error(fmt::format("sync {}", path.string()), err));
  return {};
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes: 1,000 blocks of 4,096 make 4,096,000. Both are
  // widened first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

base::Result<bool> same_volume(const fs::path& a, const fs::path& b) {
  // Drive letters mean nothing here: the file system's device number tells the volume.
  auto device = [](const fs::path& p) -> base::Result<dev_t> {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    struct stat st {};
    if (ec) return base::fail(base::Error(p.string()).caused_by(ec.message()));
    if (::stat(real.c_str(), &st) != 0) return base::fail(base::errno_error(p.string(), errno));
    return st.st_dev;
  };
  MONTARO_TRY(auto da, device(a));
  MONTARO_TRY(auto db, device(b));
  return da == db;
}

std::uint64_t data_file_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    auto dot = name.rfind('.');
    // The name needs something before its last dot: "a.data" counts, ".data" and "a.data.tmp"
    // don't.
    if (name == ".." || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "data")
      continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link named like a data file adds nothing.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace montaro::engine::blobs
