/*
 * Compares two snapshots of a folder and picks at most one activity entry for the publish.
 * Automatic shares are compared file by file, by path and hash; other shares are judged by the
 * snapshot's counters and the number of files. Either way the tests run in a fixed order and the
 * first match returns, so other changes in the same publish go unmentioned.
 */
#include "app/shares/publish_entry.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "app/shares/share_texts.hpp"

namespace montaro::shares {

namespace {

std::string_view name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "{}" filled with the one path's name, or with "{n} files".
std::string one_or_count(std::string_view verb, std::size_t count, std::string_view one) {
  return std::string(verb) + " " +
         (count == 1 ? std::string(name_of(one)) : std::to_string(count) + " files");
}

// Without a previous snapshot the map stays empty, so every file counts as added. The views in the
// map and the two first names point into the snapshots, which outlive the call.
std::optional<PublishEntry> automatic_entry(const std::optional<engine::blobs::Snapshot>& previous,
                                            const engine::blobs::Snapshot& fresh) {
  std::unordered_map<std::string_view, std::string_view> before;
  if (previous) {
    for (const auto& file : previous->files) before.emplace(file.path, file.blake3);
  }
  std::size_t added = 0, changed = 0;
  std::string_view first_added, first_changed;
  std::size_t still_there = 0;
  for (const auto& file : fresh.files) {
    auto found = before.find(file.path);
    if (found == before.end()) {
      if (added++ == 0) first_added = file.path;
      continue;
    }
    ++still_there;
    // The hash is compared first, so changed goes up only for a file that differs, and
    // first_changed keeps the path of the first one.
    if (found->second != file.blake3 && changed++ == 0) first_changed = file.path;
  }
  // The earlier paths that were not met again: three files before with one still there gives two
  // removed.
  const std::size_t removed = before.size() - still_there;
  if (added > 0) return PublishEntry{"shared", one_or_count("Added", added, first_added)};
  if (changed > 0) return PublishEntry{"changed", one_or_count("Changed", changed, first_changed)};
  if (removed == 1) return PublishEntry{"changed", "Removed 1 file they had added"};
  if (removed > 1) {
    return PublishEntry{"changed", "Removed " + std::to_string(removed) + " files they had added"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PublishEntry> publish_entry(bool auto_share,
                                          const std::optional<engine::blobs::Snapshot>& previous,
                                          bool published, const engine::blobs::Snapshot& fresh,
                                          const std::string& folder) {
  if (auto_share) return automatic_entry(previous, fresh);
  // Files left for later mean the folder is not complete yet, so the entry waits for a publish
  // that postpones nothing.
  if (fresh.stats.postponed > 0) return std::nullopt;
  const std::string name = folder_label(folder);
  // Complete for the first time: the last snapshot still had postponed files, or there is neither
  // a snapshot nor an earlier publish in this run. A stored snapshot with nothing postponed does
  // not match, so a restart does not announce the folder again.
  if ((previous && previous->stats.postponed > 0) || (!previous && !published)) {
    std::uint64_t bytes = 0;
    for (const auto& file : fresh.files) bytes += file.size;
    return PublishEntry{"shared", "Sharing " + name + ": " + std::to_string(fresh.files.size()) +
                                      " files, " + size_text(bytes)};
  }
  if (fresh.stats.hashed_files > 0) {
    return PublishEntry{"changed",
                        std::to_string(fresh.stats.hashed_files) + " new or changed files in " + name};
  }
  // Reached only when nothing was hashed. Four files before and one now gives "3 files no longer
  // in"; without a previous snapshot the count is 0 and nothing can be missing.
  const std::size_t before = previous ? previous->files.size() : 0;
  if (fresh.files.size() < before) {
    return PublishEntry{"changed",
                        std::to_string(before - fresh.files.size()) + " files no longer in " + name};
  }
  return std::nullopt;
}

}  // namespace montaro::shares
