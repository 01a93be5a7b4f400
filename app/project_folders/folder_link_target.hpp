#pragma once
// What a folder link left at an old place points to, read without following it.

#include <filesystem>
#include <optional>
#include <string>

namespace montaro::project_folders {

// The target of the link at `path` as text (bytes that aren't UTF-8 shown as U+FFFD); none when
// nothing is there, it is not a link, or its target can't be read.
std::optional<std::string> folder_link_target(const std::filesystem::path& path);

}  // namespace montaro::project_folders
