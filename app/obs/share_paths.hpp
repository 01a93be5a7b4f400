#pragma once
// The text rules of whether a shared folder holds a local file, apart from the shares themselves.

#include <optional>
#include <string_view>

#include "app/obs/share_for_file.hpp"

namespace montaro::obs {

// The file's path below the folder, "/"-separated, compared as stored; none unless the folder
// holds the file at a component boundary. Trailing "/" of the folder don't count, and the folder
// itself is not held. The file is expected to be clean and absolute already.
std::optional<std::string_view> path_in_folder(std::string_view file, std::string_view folder);

}  // namespace montaro::obs
