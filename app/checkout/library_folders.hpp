#pragma once
// Where Montaro's Resolve library keeps each workspace project on this PC: its library folder
// "projects/<workspace>/<project>", its read-only copy "projects/<workspace>/Read-only/<project>
// (read-only)", the work area ".montaro" under the library root with its temporary folders
// ("work") and the copies set aside before a folder was replaced ("previous"). Names from other
// PCs pass the safe file-name rule, so they never add path levels.
//
// All of it is blocking file-system work for the blocking pool. The operations here don't take
// `library_lock`: their callers hold it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/checkout/local_state.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace montaro::checkout {

// The project's folder name: the safe form of `name`, and for a number of 2 or more the same
// with " (n)" after it, the name cut first so that the number always survives the length cap.
std::string numbered_folder_name(std::string_view name, std::uint64_t number = 1);

std::filesystem::path library_project_folder(const std::filesystem::path& root,
                                             std::string_view ws_name, std::string_view name,
                                             std::uint64_t number = 1);
// The name with " (read-only)" made safe as a whole, so a long name may lose that suffix.
std::filesystem::path read_only_project_folder(const std::filesystem::path& root,
                                               std::string_view ws_name, std::string_view name,
                                               std::uint64_t number = 1);
// The same from a record's names and folder number.
std::filesystem::path library_project_folder(const std::filesystem::path& root, const Local& local);
std::filesystem::path read_only_project_folder(const std::filesystem::path& root,
                                               const Local& local);

// Every folder below the projects folder (up to 3 levels) holding a regular file named exactly
// "Project.db", in walk order; links are not followed and unreadable folders are skipped.
std::vector<std::filesystem::path> library_project_folders(const std::filesystem::path& root);

// The folder holds a project database: "Project.db" as a regular file, not a link or a folder.
bool has_project_db(const std::filesystem::path& folder);

// root/.montaro/work, where temporary folders go.
std::filesystem::path work_folders(const std::filesystem::path& root);
// parent/<label>-<12 random hex digits>; makes the parent (with its ancestors), not the folder.
base::Result<std::filesystem::path> make_work_folder(const std::filesystem::path& parent,
                                                     std::string_view label);

// Whether the copy set aside is the only place of changes made on this PC: its Project.db hashes
// to other than the record's dbSha. Such a copy is marked inside and never pruned.
enum class AsideCopy {
  in_a_version,
  only_copy_of_changes,
};

// The file that marks an aside as the only copy of its changes.
inline constexpr std::string_view k_unversioned_marker = ".montaro-unversioned-changes";

// Moves `folder` to base/.montaro/previous/"<name> <unix seconds>" (" (n)" added while taken),
// then keeps the newest 5 unmarked asides of that name. None when the folder doesn't exist.
// Refused with "the project is open in Resolve on this PC: close it first" while its database
// is in use; any error means nothing was moved.
base::Result<std::optional<std::filesystem::path>> set_project_aside(
    const std::filesystem::path& base, const std::filesystem::path& folder, AsideCopy copy,
    const base::Clock& clock = base::system_clock());

// Renames an aside back to the folder it came from (never over something standing there) and
// drops its mark, since the folder is the live copy again.
base::Status put_aside_back(const std::filesystem::path& aside,
                            const std::filesystem::path& folder);

}  // namespace montaro::checkout
