#pragma once
// The folders one run wants to carry the look: every folder of each tree (links and dot-folders
// left out), capped per tree, and the single folders, sorted by key without repeats.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace montaro::assets::explorer {

// A tree with more folders than this gets the look on its root alone, so a run stays short.
inline constexpr std::size_t k_most_tree_folders = 2000;

// Walks without following links; entries that can't be read are skipped. Blocking.
std::vector<std::filesystem::path> wanted_folders(
    const std::vector<std::filesystem::path>& tree_roots,
    const std::vector<std::filesystem::path>& single_folders);

}  // namespace montaro::assets::explorer
