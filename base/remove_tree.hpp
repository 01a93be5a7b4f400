#pragma once
// Removing a folder with everything in it, never through a symbolic link: a link met anywhere, the top entry included, is removed itself and what it points to is
// left alone. Every step works on descriptors, so a folder swapped for a link meanwhile is not
// followed either. Blocking; failures leave what couldn't be removed.

#include <filesystem>
#include <string>
#include <system_error>

namespace montaro::base {

// True when nothing stands at `path` any more. The folders above it are the caller's own: links
// on the way to it are followed.
bool remove_tree_no_follow(const std::filesystem::path& path);
// The same, answering the system's reason for the first entry that couldn't be removed; empty
// when nothing stands at `path` any more.
std::error_code remove_tree_no_follow_reason(const std::filesystem::path& path);

// The same for the entry `name` of the folder open as `parent`.
void remove_tree_beneath(int parent, const std::string& name);

}  // namespace montaro::base
