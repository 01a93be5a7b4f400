#include "platform/birth_time.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace montaro::platform {

std::optional<BirthTime> birth_time(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &info) != 0) {
    return std::nullopt;
  }
  // A file system without birth times leaves the bit clear rather than failing.
  if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return BirthTime{info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
}

}  // namespace montaro::platform
