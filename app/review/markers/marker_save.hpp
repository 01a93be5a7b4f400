#pragma once
// Where a marker file goes and how it gets there: into a folder the person picked, written whole
// under a temporary name and then given its name only if nothing of that name is there.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::review {

inline constexpr std::string_view k_choose_folder = "Choose a folder that exists.";

// The folder named by `dest_dir` with white space trimmed: absolute, and a folder once links are
// followed; else fails with `k_choose_folder`.
base::Result<std::filesystem::path> export_folder(std::string_view dest_dir);

// Writes `text` as `folder`/`name`, never replacing anything: an existing entry of that name
// (a file, a folder, a link) fails with a sentence and is left as it was. Blocks.
base::Status write_new_file(const std::filesystem::path& folder, std::string_view name,
                            std::string_view text);

}  // namespace montaro::review
