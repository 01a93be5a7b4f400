/*
 * Reads whole files and writes them durably with POSIX calls, handing back the errno of whichever
 * step failed. A new file needs two calls in order to last through a crash: write_synced_file for
 * its bytes, then sync_folder on the parent for its name.
 */
#include "app/prefs/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace montaro::prefs {

base::Expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  // Not blocking on open, so a pipe or device put in a file's place is refused, not waited on.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return base::fail(errno);
  struct stat info {};
  // Asked of the open descriptor rather than the path, so the file tested is the very one read
  // below.
  if (::fstat(fd.get(), &info) != 0) return base::fail(errno);
  if (S_ISDIR(info.st_mode)) return base::fail(EISDIR);
  if (!S_ISREG(info.st_mode)) return base::fail(EINVAL);
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int write_synced_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  base::UniqueFd fd(::open(path.c_str(), flags, 0644));
  if (!fd.valid()) return errno;
  std::size_t done = 0;
  // write may take fewer bytes than it was given, so each turn resumes at `done`.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return errno;
  // Released first, so the descriptor is closed just once, here, where an error from close can
  // still be returned.
  if (::close(fd.release()) != 0) return errno;
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return 0;
}

}  // namespace montaro::prefs
