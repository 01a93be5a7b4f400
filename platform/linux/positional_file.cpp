/*
 * Reads and writes a file at explicit offsets through one owned descriptor, so calls neither use
 * nor move a shared file position. Transfers are complete or an error: the loops carry on after
 * short counts and interrupted calls. System failures carry errno's text and code.
 */
#include "platform/positional_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/error_domain.hpp"

namespace montaro::platform {
namespace {

base::Error system_error(int err) { return base::Error(base::os_error_text(err), base::errno_code(err)); }

// Offsets above what off_t holds can't be reached on this system.
bool fits_off_t(std::uint64_t offset, std::size_t length) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // Subtracting avoids the wrap that offset + length could have, and the first test keeps the
  // subtraction from going below zero. With an offset 10 below largest, a length of 10 fits and 11
  // doesn't.
  return offset <= largest && length <= largest - offset;
}

}  // namespace

base::Result<PositionalFile> PositionalFile::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(system_error(errno));
  return PositionalFile(base::UniqueFd(fd));
}

base::Result<PositionalFile> PositionalFile::create(const std::filesystem::path& path) {
  // An existing file is emptied at once, and the umask narrows 0666. The descriptor is write-only,
  // so read_at fails on it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail(system_error(errno));
  return PositionalFile(base::UniqueFd(fd));
}

base::Result<std::uint64_t> PositionalFile::size() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return base::fail(system_error(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

base::Status PositionalFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!fits_off_t(offset, out.size())) return base::fail(system_error(EINVAL));
  std::size_t done = 0;
  while (done < out.size()) {
    // A short read resumes where it stopped: 100 bytes wanted at offset 50 with 60 received asks
    // next for 40 at 110.
    const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_error(errno));
    }
    // Zero means the end of the file, where looping on would never finish; out may already be
    // partly filled.
    if (n == 0) return base::fail(base::Error("the file ended early", std::make_error_code(std::errc::io_error)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// On failure, bytes from earlier rounds stay in the file.
base::Status PositionalFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  if (!fits_off_t(offset, bytes.size())) return base::fail(system_error(EFBIG));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(system_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Growing the file fills the new part with zeros; shrinking drops what lies beyond length.
base::Status PositionalFile::set_length(std::uint64_t length) const {
  if (!fits_off_t(length, 0)) return base::fail(system_error(EFBIG));
  while (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return base::fail(system_error(errno));
  }
  return {};
}

base::Status PositionalFile::flush() const {
  if (::fsync(fd_.get()) != 0) return base::fail(system_error(errno));
  return {};
}

}  // namespace montaro::platform
