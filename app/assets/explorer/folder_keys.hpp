#pragma once
// Folder keys: the one text by which the Explorer look compares this PC's folders. Linux paths
// are case-sensitive, so a key is the lexically normal path without trailing "/"; the root keeps
// its "/".

#include <filesystem>
#include <string>
#include <string_view>

namespace montaro::assets::explorer {

std::string folder_key(const std::filesystem::path& path);

// True when `inner` is `outer` or lies below it, with "/" boundaries ("/a/bc" is not inside
// "/a/b"); both are keys.
bool at_or_inside(std::string_view inner, std::string_view outer);

}  // namespace montaro::assets::explorer
