#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/unique_fd.hpp"

namespace montaro::base {
namespace {

using Step = AtomicWriteError::Step;

// Fails with the errno of the step after removing the temporary file.
Failure<AtomicWriteError> failed(Step step, const std::filesystem::path& temp) {
  const int err = errno;
  ::unlink(temp.c_str());
  return fail(AtomicWriteError{step, err});
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                       const std::filesystem::path& temp,
                                                       std::span<const std::uint8_t> bytes,
                                                       AtomicWriteOptions options) {
  // Made afresh, so a leftover temporary file can't lend its permissions or a link.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return failed(Step::create, temp);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(options.mode)));
  if (!fd.valid()) return failed(Step::create, temp);
  if (options.exact_mode && ::fchmod(fd.get(), static_cast<mode_t>(options.mode)) != 0) {
    return failed(Step::create, temp);
  }
  if (!write_all(fd.get(), bytes) || (options.sync && ::fsync(fd.get()) != 0) || !fd.close()) {
    return failed(Step::write, temp);
  }
  const int flags = options.replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
    return failed(Step::rename, temp);
  }
  if (options.sync) {
    // Makes the rename itself survive a crash; a folder that can't be opened is not an error.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
  }
  return {};
}

}  // namespace montaro::base
