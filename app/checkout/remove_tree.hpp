#pragma once
// Removing a folder of the library's work area with everything in it, never through a symbolic
// link: a link met anywhere, the top entry included, is removed itself and what it points to is
// left alone. Every step works on descriptors, so a folder swapped for a link meanwhile is not
// followed either. Blocking; failures leave what couldn't be removed.

#include <filesystem>

namespace montaro::checkout {

// True when nothing stands at `path` any more.
bool remove_tree_no_follow(const std::filesystem::path& path);

}  // namespace montaro::checkout
