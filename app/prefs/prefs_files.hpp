#pragma once
// DaVinci Resolve's user preference files that Montaro carries between PCs: where Resolve keeps
// them, which six files belong to the set, the version Resolve recorded, and writing files into
// the folder through a checked temporary copy. All of it is synchronous whole-file work; callers
// run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace montaro::prefs {

struct PrefsFileEntry {
  std::string_view name;   // the file name in the preferences folder
  std::string_view label;  // the words the page shows for it
};

// The six files, in the order every backup, export and status visits them.
std::span<const PrefsFileEntry> prefs_file_list();

// Exactly one of the six names, byte for byte: no case folding, no folder in front.
bool is_prefs_file(std::string_view name);

// MONTARO_RESOLVE_PREFS when set and not empty (it need not exist); else Resolve's per-user
// preferences folder under HOME; none when HOME is not set either.
std::optional<std::filesystem::path> prefs_folder();

// The Resolve version recorded in the folder (config.user.xml's DbAppVer, else .version's
// Resolve.Version line); empty when neither says, never an error.
std::string resolve_prefs_version(const std::filesystem::path& folder);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A file in memory: its name and its bytes.
using PrefsFile = std::pair<std::string, std::string>;

// Writes each file through "<name>.montaro-partial": written, flushed to disk, read back and
// compared by SHA-256, then renamed into place. Stops at the first failure with
// "Could not write {}: {}"; files before it stay written. An empty list only makes the folder.
base::Status write_prefs_file(const std::filesystem::path& folder,
                              const std::vector<PrefsFile>& files);

// Deletes the named preference files (other names are skipped; a missing file counts as
// removed). Stops at the first failure with "Could not remove {}: {}".
base::Status remove_prefs_files(const std::filesystem::path& folder,
                                const std::vector<std::string>& names);

// Every change of the folder refuses with this while Resolve runs: it writes its preferences
// when it quits, which would undo the change.
inline constexpr std::string_view k_close_resolve_first =
    "Close DaVinci Resolve first: it saves its preferences when it quits, which would undo this.";

}  // namespace montaro::prefs
