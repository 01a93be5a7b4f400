#include "platform/open_files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace montaro::platform {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

enum class Holds { yes, no, unknown };

// One process's descriptors. A process that ends, or a descriptor closed, while it is read holds
// nothing any more.
Holds process_holds(const std::string& process, const struct stat& wanted) {
  const std::string fds = process + "/fd";
  Dir dir(opendir(fds.c_str()));
  if (!dir) return errno == ENOENT || errno == ESRCH ? Holds::no : Holds::unknown;
  while (dirent* entry = readdir(dir.get())) {
    if (!all_digits(entry->d_name)) continue;
    struct stat target {};
    // stat follows the descriptor's link to the open file itself, even a removed one.
    if (stat((fds + "/" + entry->d_name).c_str(), &target) != 0) continue;
    if (target.st_dev == wanted.st_dev && target.st_ino == wanted.st_ino) return Holds::yes;
  }
  return Holds::no;
}

}  // namespace

std::optional<bool> file_held_open(const std::filesystem::path& file) {
  struct stat wanted {};
  if (stat(file.c_str(), &wanted) != 0) return std::nullopt;
  Dir proc(opendir("/proc"));
  if (!proc) return std::nullopt;
  const uid_t me = geteuid();
  bool unknown = false;
  while (dirent* entry = readdir(proc.get())) {
    if (!all_digits(entry->d_name)) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    struct stat owner {};
    if (stat(process.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    switch (process_holds(process, wanted)) {
      case Holds::yes:
        return true;
      case Holds::unknown:
        unknown = true;
        break;
      case Holds::no:
        break;
    }
  }
  if (unknown) return std::nullopt;
  return false;
}

}  // namespace montaro::platform
