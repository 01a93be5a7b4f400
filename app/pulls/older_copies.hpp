#pragma once
// Before a download of a shared folder starts, the copies in its destination that this PC
// received earlier and nobody has changed since, and that the sharing PC now offers in another
// version, are moved into a folder of their own under ".montaro-previous", named by the time of
// the run, so the older version stays at hand. Blocking (it hashes whole files): callers run it on
// the blocking pool.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace montaro::pulls {

inline constexpr std::string_view previous_folder_name = ".montaro-previous";

struct SetAside {
  std::vector<std::string> moved;  // relative paths as in the new versions map, in its order
  std::string folder;              // the full path of this run's set-aside folder
};

// `new_versions`: relative path ("/"-separated) -> SHA-256 text of the version about to arrive.
// `known_versions`: relative path -> every SHA-256 text this PC is known to have held for it.
// None when nothing was set aside. The first failure ends the run; what was moved stays moved.
base::Result<std::optional<SetAside>> set_older_copies_aside(
    const std::filesystem::path& dest, std::map<std::string, std::string> new_versions,
    std::map<std::string, std::set<std::string>> known_versions,
    const base::Clock& clock = base::system_clock());

// The name of a run's set-aside folder: "2025-03-07 091502 UTC".
std::string set_aside_stamp(std::chrono::system_clock::time_point at);

// A relative path that may be looked for in the destination: at least one part, none of them
// empty, "." or "..", or holding "\" or ":" (no leading separator, drive, device or parent step).
bool plain_relative_path(std::string_view path);

}  // namespace montaro::pulls
