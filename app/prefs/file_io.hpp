#pragma once
// Whole-file reads and durable writes, the way the preference files and their backups are kept:
// each failure is the errno the system gave, so callers word it themselves.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace montaro::prefs {

// The file's bytes, or the errno of opening or reading it.
base::Expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Writes `bytes` to `path` (created, or truncated when `exclusive` is false; a link at the name is
// never followed) and flushes it to the disk before closing. 0, or the errno of the failing step.
int write_synced_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive);

// Flushes a folder's entries (a rename or a new name in it) to the disk. 0, or the errno.
int sync_folder(const std::filesystem::path& folder);

}  // namespace montaro::prefs
