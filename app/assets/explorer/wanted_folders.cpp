/*
 * Expands each tree root into the folders below it, adds the single folders unwalked, and merges
 * everything by folder key. A tree is read from disk and may shrink to its root or to nothing,
 * while a single folder is passed on without checking that it exists.
 */
#include "app/assets/explorer/wanted_folders.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "app/assets/explorer/folder_keys.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

bool real_folder(const fs::path& path) {
  std::error_code failed;
  return fs::symlink_status(path, failed).type() == fs::file_type::directory;
}

// The root and its folders, or the root alone past the cap.
std::vector<fs::path> tree_folders(const fs::path& root) {
  if (!real_folder(root)) return {};
  // The root is the first entry and counts towards the cap.
  std::vector<fs::path> found{root};
  std::error_code failed;
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                        failed);
  if (failed) return found;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(failed)) {
    if (failed) break;
    std::error_code kind_failed;
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    const bool folder = walk->is_directory(kind_failed) && !walk->is_symlink(kind_failed);
    if (!folder || kind_failed) {
      walk.disable_recursion_pending();
      continue;
    }
    if (walk->path().filename().string().starts_with('.')) {
      // Skipping the entry alone would still let the walk go down into the dot-folder.
      walk.disable_recursion_pending();
      continue;
    }
    found.push_back(walk->path());
    // Past the cap the folders gathered so far are dropped, so a tree is never marked in part.
    if (found.size() > k_most_tree_folders) return {root};
  }
  return found;
}

}  // namespace

std::vector<fs::path> wanted_folders(const std::vector<fs::path>& tree_roots,
                                     const std::vector<fs::path>& single_folders) {
  std::vector<fs::path> all;
  for (const fs::path& root : tree_roots) {
    std::vector<fs::path> tree = tree_folders(root);
    all.insert(all.end(), tree.begin(), tree.end());
  }
  all.insert(all.end(), single_folders.begin(), single_folders.end());
  std::vector<std::pair<std::string, fs::path>> keyed;
  keyed.reserve(all.size());
  // std::move is only a cast here; the path is emptied inside emplace_back, after folder_key has
  // read it.
  for (fs::path& path : all) keyed.emplace_back(folder_key(path), std::move(path));
  // The stable sort lets the first spelling of a repeated folder win.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  keyed.erase(std::unique(keyed.begin(), keyed.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  std::vector<fs::path> out;
  out.reserve(keyed.size());
  for (auto& [key, path] : keyed) out.push_back(std::move(path));
  return out;
}

}  // namespace montaro::assets::explorer
