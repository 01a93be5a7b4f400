#pragma once
// The downloads root: the folder under which other PCs' shared folders land unless they have a
// place of their own. Read afresh on every use from the setting `downloads_root`, else the
// environment variable MONTARO_DOWNLOADS_ROOT.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/drives.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::places {

inline constexpr std::string_view k_choose_downloads_first =
    "Choose where downloads go first (Settings \u203a Where downloads go).";

// None when neither is set (or both are empty). Takes the database lock itself; never fails.
std::optional<std::filesystem::path> downloads_root_dir(core::AppState& state);

// What the version commands gathered of a workspace: its documents opened, and who is signed in.
// Makes the typed folder (an absolute path of this PC, white space trimmed), checks that it can
// be written in and stores it as the downloads root. Fails with a sentence for the user.
base::Status set_downloads_root(core::AppState& state, std::string_view typed);

// The drive a path of this PC lies on: the one whose root is the longest that holds the path,
// symbolic links resolved; none for a relative path or one written the Windows way.
std::optional<platform::DriveInfo> drive_of(const std::filesystem::path& path,
                                            const std::vector<platform::DriveInfo>& drives);

}  // namespace montaro::places
