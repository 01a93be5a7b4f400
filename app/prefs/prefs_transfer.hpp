#pragma once
// Carrying the preference files between this account's PCs: exporting this PC's files into the
// account's bundle, and importing the bundle into this PC's preferences folder behind a backup.
// Both block (file work and one service request); callers run them on the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/prefs_files.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::prefs {

inline constexpr std::string_view k_export_needs_key =
    "This PC can't seal your preferences for your account yet: unlock Montaro on it first.";
inline constexpr std::string_view k_saved_prefs_damaged =
    "The preferences saved in your account are damaged. Nothing was changed.";

// The bundle of the folder's present files, in table order, with the rest of it filled in.
// "DaVinci Resolve's preferences folder was not found on this PC.", the system's words for a file
// that can't be read, or the "None of the preference files" text.
base::Result<PrefsBundle> bundle_of_folder(const std::filesystem::path& folder,
                                           std::int64_t exported_at, std::string device_name,
                                           bool stand_in);

// Checks every file of the bundle in order (a name of the six, canonical base64, the exact
// digest) and answers them decoded, or the user text of the first that fails.
base::Result<std::vector<PrefsFile>> decode_bundle_files(const PrefsBundle& bundle);

// Saves this PC's files to the account; answers how many. The errors are user texts, or the
// service's failure for `user_error`.
base::Result<std::int64_t> export_prefs(core::AppState& state);

// Writes the account's bundle into this PC's folder after a backup; answers the backup's id.
base::Result<std::string> import_prefs(core::AppState& state);

}  // namespace montaro::prefs
