#pragma once
// Whether some program holds a file open, so that nothing replaces a file another program uses.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

namespace montaro::platform {

// True when a process of this user has the file (by device and inode) open; none when that can't
// be found out: the file can't be reached, or a process's open files can't be listed. Processes
// of other users are not looked at: they can't reach this user's files through a descriptor this
// user could not see either way.
// Whose descriptors count: this program's own reads (a digest, a copy) are no other program's use.
enum class Holders { any_process, other_processes };
std::optional<bool> file_held_open(const std::filesystem::path& file,
                                   Holders holders = Holders::any_process);

// A file as the system knows it, whatever its names.
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileKey&) const = default;
};
// Every file the processes of this user hold open, from one look at them all, for work that asks
// about many files at once; none when a process's open files can't be listed.
std::optional<std::set<FileKey>> files_held_open(Holders holders = Holders::any_process);

}  // namespace montaro::platform
