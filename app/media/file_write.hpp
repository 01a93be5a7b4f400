#pragma once
// Writing a whole small file of the cache directly, created or truncated: no temporary name, as
// the cache's files are made by a job that starts over from an empty folder when it fails.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace montaro::media {

// The system's error text (with its code) when the file can't be opened, written or closed.
base::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace montaro::media
