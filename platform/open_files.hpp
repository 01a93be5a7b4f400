#pragma once
// Whether some program holds a file open, so that nothing replaces a file another program uses.

#include <filesystem>
#include <optional>

namespace montaro::platform {

// True when a process of this user has the file (by device and inode) open; none when that can't
// be found out: the file can't be reached, or a process's open files can't be listed. Processes
// of other users are not looked at: they can't reach this user's files through a descriptor this
// user could not see either way.
std::optional<bool> file_held_open(const std::filesystem::path& file);

}  // namespace montaro::platform
