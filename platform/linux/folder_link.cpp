/*
 * Makes, swaps and reads symbolic links, and renames a path without overwriting another. The
 * functions share no state; each failed system call becomes an error that carries its errno and
 * names the path. Replacing insists on an existing link, while reading answers an empty optional
 * for a path that is missing or no link.
 */
#include "platform/folder_link.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/error_domain.hpp"
#include "platform/platform.hpp"

namespace montaro::platform {

namespace {

namespace fs = std::filesystem;

base::Error link_error(int err, std::string context) {
  return base::errno_error(std::move(context), err);
}

}  // namespace

base::Status create_link(const fs::path& link, const fs::path& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return base::fail(link_error(errno, "make a link at " + link.string()));
  }
  return {};
}

base::Status replace_link(const fs::path& link, const fs::path& target) {
  struct stat own {};
  // lstat looks at the link itself, so a link whose target is gone can still be replaced.
  if (::lstat(link.c_str(), &own) != 0) return base::fail(link_error(errno, "read " + link.string()));
  if (!S_ISLNK(own.st_mode)) return base::fail(link_error(EINVAL, link.string() + " is no link"));
  fs::path fresh = link;
  // The new link is made beside the old one, so the rename stays within one folder and swaps them
  // in one step: the path is never without a link.
  fresh += ".montaro-link-" + random_hex(4);
  if (::symlink(target.c_str(), fresh.c_str()) != 0) {
    return base::fail(link_error(errno, "make a link at " + fresh.string()));
  }
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(fresh.c_str());
    return base::fail(link_error(err, "replace the link at " + link.string()));
  }
  return {};
}

base::Result<std::optional<fs::path>> link_target(const fs::path& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<fs::path>();
    return base::fail(link_error(errno, "read " + path.string()));
  }
  if (!S_ISLNK(own.st_mode)) return std::optional<fs::path>();
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return base::fail(link_error(ec.value(), "read the link " + path.string()));
  return std::optional<fs::path>(std::move(target));
}

base::Status rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step; an existing destination fails with EEXIST.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return base::fail(link_error(errno, "rename " + from.string() + " to " + to.string()));
  }
  return {};
}

}  // namespace montaro::platform
