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

enum class Seen { stop, go_on, unknown };

// Calls `visit` with each open file of one process until it answers false. A process that ends,
// or a descriptor closed, while it is read holds nothing any more.
template <class Visit>
Seen visit_process(const std::string& process, Visit& visit) {
  const std::string fds = process + "/fd";
  Dir dir(opendir(fds.c_str()));
  if (!dir) return errno == ENOENT || errno == ESRCH ? Seen::go_on : Seen::unknown;
  while (dirent* entry = readdir(dir.get())) {
    if (!all_digits(entry->d_name)) continue;
    struct stat target {};
    // stat follows the descriptor's link to the open file itself, even a removed one.
    if (stat((fds + "/" + entry->d_name).c_str(), &target) != 0) continue;
    if (!visit(target)) return Seen::stop;
  }
  return Seen::go_on;
}

// Visits the open files of every process of this user; false when one's couldn't be listed (or
// /proc can't be), true when `visit` stopped the walk or every process was seen.
template <class Visit>
bool visit_open_files(Visit visit, Holders holders = Holders::any_process) {
  Dir proc(opendir("/proc"));
  if (!proc) return false;
  const uid_t me = geteuid();
  const std::string self = std::to_string(getpid());
  bool unknown = false;
  while (dirent* entry = readdir(proc.get())) {
    if (!all_digits(entry->d_name)) continue;
    if (holders == Holders::other_processes && entry->d_name == self) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    struct stat owner {};
    if (stat(process.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    switch (visit_process(process, visit)) {
      case Seen::stop:
        return true;
      case Seen::unknown:
        unknown = true;
        break;
      case Seen::go_on:
        break;
    }
  }
  return !unknown;
}

}  // namespace

std::optional<bool> file_held_open(const std::filesystem::path& file, Holders holders) {
  struct stat wanted {};
  if (stat(file.c_str(), &wanted) != 0) return std::nullopt;
  bool held = false;
  const bool complete = visit_open_files([&](const struct stat& open) {
    held = open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino;
    return !held;
  }, holders);
  if (held) return true;
  if (!complete) return std::nullopt;
  return false;
}

std::optional<std::set<FileKey>> files_held_open(Holders holders) {
  std::set<FileKey> held;
  const bool complete = visit_open_files([&](const struct stat& open) {
    held.insert({static_cast<std::uint64_t>(open.st_dev), static_cast<std::uint64_t>(open.st_ino)});
    return true;
  }, holders);
  if (!complete) return std::nullopt;
  return held;
}

}  // namespace montaro::platform
