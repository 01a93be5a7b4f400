#pragma once
// Moving a folder to another place on this PC and leaving a folder link at the old place, so that
// programs that kept the old paths (Resolve's projects above all) still find the files. Within
// one file system the folder is renamed; otherwise every file is copied and checked with SHA-256
// before anything old is removed. Pure file-system work: no database row, no event. Blocking:
// callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace montaro::places {

struct MovedFiles {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Named points of a move where tests make it fail.
enum class MovePoint {
  rename,            // the folder is renamed to the new place (same file system)
  copy,              // one file is copied (its relative path given)
  check,             // one copy is compared with its source: a failure reads as a mismatch
  temporary_rename,  // the old folder is renamed aside once every file is copied
  link,              // the link at the old place is made
};

struct MoveHooks {
  // Called at each point; an error fails the move there as the system's failure would.
  std::function<base::Status(MovePoint point, std::string_view relative)> at;
};

// Moves `old_folder` to `new_folder` (absolute paths) and leaves a link at the old place. A link
// already standing at the new place that leads to the old folder is removed first; a new place
// that holds files makes it a copy, in which files already there with the same contents are
// counted, not copied. A failure before the link exists puts everything back as it was; after the
// link, the old files are kept beside the old place (see the messages).
base::Result<MovedFiles> move_folder_with_links(const std::filesystem::path& old_folder,
                                                const std::filesystem::path& new_folder,
                                                const MoveHooks& hooks = {});

// A folder link at `link` to `target`, checked to lead to a folder; nothing is left at `link`
// when it fails.
base::Status make_folder_link(const std::filesystem::path& link,
                              const std::filesystem::path& target);

// What a copy may find at its place.
enum class AtCopy {
  keep,     // something there stops the copy ("appeared in the new folder")
  replace,  // an earlier copy of this move is replaced
};

// Copies one file (contents, permissions, modification time) through a temporary name beside
// the copy, checks the copy's SHA-256 against the source's, taken before copying, and only then
// renames it into place. Answers the copy's size. `relative` names the file in messages.
base::Result<std::uint64_t> copy_file_checked(const std::filesystem::path& source,
                                              const std::filesystem::path& copy,
                                              std::string_view relative,
                                              AtCopy at_copy = AtCopy::keep,
                                              const MoveHooks& hooks = {});

}  // namespace montaro::places
