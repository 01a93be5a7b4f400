// Which folders count as Montaro's for the storage report.

#include <algorithm>

#include "app/core/app_state.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/storage/storage_report.hpp"

namespace montaro::storage {

std::vector<std::string> storage_candidates(core::AppState& state) {
  std::vector<std::string> candidates;
  {
    // The block gives the lock back before the second list takes it again.
    auto connection = state.lock_database();
    if (auto shares = places::all_shares(connection->db)) {
      for (places::ShareRow& share : *shares) candidates.push_back(std::move(share.folder));
    }
  }
  {
    auto connection = state.lock_database();
    if (auto folder_places = places::all_folder_places(connection->db)) {
      for (places::FolderPlaceRow& place : *folder_places)
        candidates.push_back(std::move(place.dest));
    }
  }
  return candidates;
}

std::vector<std::string> measured_folders(const std::vector<std::string>& candidates) {
  struct Candidate {
    std::string key;
    // Points into the caller's list, which stays unchanged here. The key serves for comparing
    // only; the answer carries the path as it was given.
    const std::string* path;
  };
  std::vector<Candidate> ordered;
  for (const std::string& path : candidates) {
    if (!path.starts_with('/') || places::windows_form(path)) continue;
    ordered.push_back({places::folder_key(path), &path});
  }
  // A folder's key is shorter than the keys of the folders inside it, so after this sort a parent
  // is accepted before its children are looked at. The sort is stable, so keys of equal length
  // keep the order of the candidates.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Candidate& a, const Candidate& b) {
    return a.key.size() < b.key.size();
  });
  std::vector<std::string> accepted_keys;
  std::vector<std::string> accepted;
  for (const Candidate& candidate : ordered) {
    const bool hidden = std::any_of(
        accepted_keys.begin(), accepted_keys.end(),
        [&](const std::string& kept) { return places::same_path(candidate.key, kept); });
    // The disk is asked only about candidates that are not hidden. One that is refused never
    // enters accepted_keys, so it cannot hide a later one.
    if (hidden || !places::is_folder(*candidate.path)) continue;
    accepted_keys.push_back(candidate.key);
    accepted.push_back(*candidate.path);
  }
  return accepted;
}

}  // namespace montaro::storage
