#include "app/assets/artifacts/install_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/ascii.hpp"
#include "base/copy_contents.hpp"
#include "base/error_domain.hpp"
#include "base/fill.hpp"
#include "base/unique_fd.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::assets::artifacts {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_bad_name = "That file name cannot be installed.";
constexpr std::string_view k_already_there =
    "A file named {} is already installed there. Nothing was replaced.";
constexpr std::string_view k_not_created = "Could not create {}: {}";
constexpr std::string_view k_not_copied = "Could not copy it: {}";
constexpr std::string_view k_check_failed =
    "The copy did not pass the SHA-256 check, so it was removed. The file on this PC may have "
    "changed since it was shared.";
constexpr std::string_view k_appeared =
    "A file named {} appeared there meanwhile. Nothing was replaced.";
constexpr std::string_view k_not_finished = "Could not finish installing: {}";

bool installable_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/:\\\0", 4)) == std::string::npos;
}

// Whether anything, a link included, stands under the name in the folder.
bool name_taken(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The temporary file in the folder, removed on every way out unless kept.
class PartialFile {
 public:
  PartialFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~PartialFile() {
    if (!kept_) ::unlinkat(folder_, name_.c_str(), 0);  // a failure to remove changes nothing
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // A leftover of that name goes first, unfollowed, so that a link planted there can't send the
  // copy elsewhere; the new file is then made here or not at all. 0 or the failing errno.
  int create() {
    if (::unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    fd_.reset(
        ::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd_.valid() ? 0 : errno;
  }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  base::Status close() { return fd_.close(); }
  void keep() { kept_ = true; }

 private:
  int folder_;
  std::string name_;
  base::UniqueFd fd_;
  bool kept_ = false;
};

base::Failure<base::Error> copy_failure(std::string_view reason) {
  return base::fail(base::fill(k_not_copied, {reason}));
}

}  // namespace

base::Result<fs::path> install_copy(const InstallOrder& order) {
  const std::string& name = order.name;
  if (!installable_name(name)) return base::fail(std::string(k_bad_name));
  const fs::path destination = order.folder / name;
  {
    struct stat info {};
    // A missing folder on the way holds nothing either.
    if (::lstat(destination.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
      return base::fail(base::fill(k_already_there, {name}));
  }
  std::error_code made;
  fs::create_directories(order.folder, made);
  if (made)
    return base::fail(
        base::fill(k_not_created, {order.folder.string(), base::os_error_text(made.value())}));
  const base::UniqueFd folder(::open(order.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder)
    return base::fail(
        base::fill(k_not_created, {order.folder.string(), base::os_error_text(errno)}));

  // One descriptor is hashed and copied, so the file checked is the file copied; a link in its
  // place is refused rather than followed, and a pipe swapped in can't hold the open.
  const base::UniqueFd source(
      ::open(order.source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) return copy_failure(base::os_error_text(errno));
  struct stat source_info {};
  if (::fstat(source.get(), &source_info) != 0) return copy_failure(base::os_error_text(errno));
  if (!S_ISREG(source_info.st_mode)) return copy_failure(base::os_error_text(EINVAL));
  std::string expected = order.sha256;
  if (expected.empty()) {
    auto digest = engine::blobs::sha256_open_file_hex(source);
    if (!digest) return base::fail(digest.error().message());
    expected = std::move(*digest);
    if (::lseek(source.get(), 0, SEEK_SET) != 0) return copy_failure(base::os_error_text(errno));
  }

  PartialFile partial(folder.get(), name + std::string(k_partial_suffix));
  if (const int err = partial.create()) return copy_failure(base::os_error_text(err));
  if (const int err = base::copy_contents(source.get(), partial.fd()))
    return copy_failure(base::os_error_text(err));
  // On disk before it gets its name: a crash must not leave an empty file that then blocks every
  // later install as "already installed".
  if (::fsync(partial.fd()) != 0) return copy_failure(base::os_error_text(errno));
  if (::lseek(partial.fd(), 0, SEEK_SET) != 0) return copy_failure(base::os_error_text(errno));
  {
    base::UniqueFd reread(::dup(partial.fd()));
    if (!reread) return copy_failure(base::os_error_text(errno));
    auto copied = engine::blobs::sha256_open_file_hex(reread);
    if (!copied) return copy_failure(copied.error().message());
    if (!base::same_ignoring_ascii_case(*copied, expected))
      return base::fail(std::string(k_check_failed));
  }
  if (auto closed = partial.close(); !closed) return copy_failure(closed.error().message());

  if (order.before_placing) order.before_placing();
  if (name_taken(folder.get(), name)) return base::fail(base::fill(k_appeared, {name}));
  if (::renameat2(folder.get(), partial.name().c_str(), folder.get(), name.c_str(),
                  RENAME_NOREPLACE) != 0)
    return base::fail(base::fill(k_not_finished, {base::os_error_text(errno)}));
  partial.keep();
  return destination;
}

}  // namespace montaro::assets::artifacts
