#pragma once
// Keeping this PC's own folders out of every share and every download: the data folder (its node
// key, its database) and the folder of the protection key file, which lies outside it.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace montaro::core {
class AppState;
}

namespace montaro::places {

// The one refusal of a folder that overlaps one of this PC's own folders.
inline constexpr std::string_view k_own_data_folder =
    "that folder contains, or is inside, Montaro's own data folder";

// The data folder, then the protection key's folder when this PC has a place for one.
std::vector<std::filesystem::path> own_folders(const core::AppState& state);

// The absolute path with every symbolic link resolved as far as the disk has it, the rest (not
// there yet) lexically normalised; none for a relative path, a loop or a part that can't be
// examined. Reads the file system.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// True when the folder is `own`, lies inside it or contains it, both resolved and compared
// component by component. A folder that need not exist yet, such as a download's destination,
// is judged by where it would be made. Either side that can't be resolved counts as
// overlapping, so a failed check never lets a folder through.
bool overlaps_folder(const std::filesystem::path& folder, const std::filesystem::path& own);

// True when the folder overlaps any of `own_folders(state)`.
bool overlaps_own_folders(const core::AppState& state, const std::filesystem::path& folder);

}  // namespace montaro::places
