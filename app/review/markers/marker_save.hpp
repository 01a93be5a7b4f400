#pragma once
// Where a marker file goes and how it gets there: into a folder the person picked, written whole
// under a temporary name beside it and then renamed over the file of that name, so a second export
// replaces the first and a reader never sees half of either.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::review {

inline constexpr std::string_view k_choose_folder = "Choose a folder that exists.";

// The folder named by `dest_dir` with white space trimmed: absolute, and a folder once links are
// followed; else fails with `k_choose_folder`.
base::Result<std::filesystem::path> export_folder(std::string_view dest_dir);

// Writes `text` as `folder`/`name`, replacing a file of that name. A link of that name is itself
// replaced, never written through; a folder of that name fails and is left as it was. A failure
// is the sentence "Couldn't write {path}: {system error}". Blocks.
base::Status write_marker_file(const std::filesystem::path& folder, std::string_view name,
                               std::string_view text);

}  // namespace montaro::review
