#include "app/storage/offload_delete.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "app/places/path_match.hpp"
#include "base/ascii.hpp"
#include "base/beneath.hpp"
#include "base/unique_fd.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/open_files.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;

// What must not change between hashing a file and removing it.
struct HashedStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const HashedStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

HashedStamp hashed_stamp(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// The item's folder (`local` without the parts of `path`), the parts between and the file's
// name; none when `local` doesn't end with `path`'s parts.
struct ItemPlace {
  fs::path root;
  std::string parent;  // "/"-separated below root; empty at the top
  std::string name;
};

std::optional<ItemPlace> place_of(const DeleteItem& item) {
  std::vector<std::string> parts;
  for (const fs::path& part : fs::path(item.path)) parts.push_back(part.string());
  if (parts.empty()) return std::nullopt;
  fs::path root = item.local;
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!root.has_filename() || root.filename().string() != *part) return std::nullopt;
    root = root.parent_path();
  }
  ItemPlace place{std::move(root), {}, parts.back()};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i != 0) place.parent += '/';
    place.parent += parts[i];
  }
  return place;
}

// What other programs hold open, looked at again after every so many files or bytes: one look
// reads every descriptor of every process, far too slow to repeat for each of thousands of small
// files, while a look that ages over a long hash could miss a program that opened a file since.
class HeldFiles {
 public:
  // True also when the processes' open files can't be listed.
  bool holds(const struct stat& file) {
    if (!looked_) {
      held_ = platform::files_held_open();
      looked_ = true;
      files_ = 0;
      bytes_ = 0;
    }
    if (!held_) return true;
    return held_->contains(platform::FileKey{static_cast<std::uint64_t>(file.st_dev),
                                             static_cast<std::uint64_t>(file.st_ino)});
  }
  void hashed(std::uint64_t bytes) {
    bytes_ += bytes;
    if (++files_ >= k_files_per_look || bytes_ >= k_bytes_per_look) looked_ = false;
  }

 private:
  static constexpr std::size_t k_files_per_look = 4096;
  static constexpr std::uint64_t k_bytes_per_look = 256ull << 20;
  std::optional<std::set<platform::FileKey>> held_;
  bool looked_ = false;
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

bool same_digest(std::string_view computed, std::string_view wanted) {
  return computed.size() == wanted.size() && base::same_ignoring_ascii_case(computed, wanted);
}

// The folders the items lie in, kept open from one item to the next: items of one folder come
// together, and reaching a folder again for each small file would cost more than hashing it.
class ItemFolders {
 public:
  // The folder open below the item's root; -1 when a part of the way is a link, no folder or
  // can't be opened.
  int folder(const ItemPlace& place) {
    if (!root_ || root_path_ != place.root) {
      root_.reset();
      auto opened = base::FoldersBeneath::open(place.root);
      if (!opened) return -1;
      root_.emplace(std::move(*opened));
      root_path_ = place.root;
    }
    auto found = root_->folder(place.parent);
    return found ? *found : -1;
  }

 private:
  fs::path root_path_;
  std::optional<base::FoldersBeneath> root_;
};

// True when the file was removed.
bool delete_one(const DeleteItem& item, ItemFolders& folders, HeldFiles& held) {
  const std::optional<ItemPlace> place = place_of(item);
  if (!place) return false;
  const int dir = folders.folder(*place);
  if (dir < 0) return false;
  base::UniqueFd file(::openat(dir, place->name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return false;
  struct stat before {};
  if (::fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  auto digest = engine::blobs::sha256_open_file_hex(file);
  held.hashed(static_cast<std::uint64_t>(before.st_size));
  struct stat after {};
  if (!digest || ::fstat(file.get(), &after) != 0) return false;
  if (hashed_stamp(after) != hashed_stamp(before) || !same_digest(*digest, item.sha256)) return false;
  // Our own handle is closed first, or a look taken now would count it.
  file.reset();
  if (held.holds(before)) return false;
  struct stat now {};
  if (::fstatat(dir, place->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(now.st_mode) || hashed_stamp(now) != hashed_stamp(before)) return false;
  return ::unlinkat(dir, place->name.c_str(), 0) == 0;
}

// Removes the empty folder `relative` below the folder open as `root`; true when it is gone.
bool remove_empty_beneath(int root, const std::string& relative) {
  const auto [parent, name] = base::split_parent(relative);
  auto folder = base::open_folder_beneath(root, parent);
  if (!folder) return false;
  const std::string leaf(name);
  return ::unlinkat(folder->get(), leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool remove_empty_folder(const fs::path& folder) {
  return ::rmdir(folder.c_str()) == 0 || errno == ENOENT;
}

std::size_t depth_of(const fs::path& relative) {
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

}  // namespace

OffloadCounts delete_if_unchanged(std::vector<DeleteItem> items) {
  OffloadCounts counts;
  ItemFolders folders;
  HeldFiles held;
  for (DeleteItem& item : items) {
    if (delete_one(item, folders, held)) {
      ++counts.files;
      counts.bytes += item.size;
    } else {
      counts.changed.push_back(std::move(item.path));
    }
  }
  return counts;
}

void tidy_offloaded_folders(const fs::path& root, const std::optional<fs::path>& stop) {
  std::vector<fs::path> folders;  // relative to root, in walk order
  std::error_code ec;
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    std::error_code kind_ec;
    if (walk->symlink_status(kind_ec).type() != fs::file_type::directory) continue;
    folders.push_back(walk->path().lexically_relative(root));
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const fs::path& a, const fs::path& b) { return depth_of(a) > depth_of(b); });
  if (auto opened = base::open_folder(root)) {
    for (const fs::path& folder : folders)
      (void)remove_empty_beneath(opened->get(), folder.string());
  }
  if (!remove_empty_folder(root) || !stop) return;
  const std::string stop_key = places::folder_key(stop->string());
  for (fs::path parent = root.parent_path(); parent.has_relative_path();
       parent = parent.parent_path()) {
    if (!places::key_inside(places::folder_key(parent.string()), stop_key)) return;
    if (!remove_empty_folder(parent)) return;
  }
}

OffloadCounts offload_delete_task(std::vector<DeleteItem> items, std::vector<fs::path> roots,
                                  const std::optional<fs::path>& stop) {
  OffloadCounts counts = delete_if_unchanged(std::move(items));
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  for (const fs::path& root : roots) tidy_offloaded_folders(root, stop);
  return counts;
}

}  // namespace montaro::storage
