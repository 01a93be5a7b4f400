/*
 * Counts how many files of a list a local folder holds with the same content. Each entry passes
 * through filters in order of cost: the form of its path, whether a regular file is there, its
 * size, and last the hash over the whole file. An entry that drops out before the hash is counted
 * nowhere.
 */
#include "app/places/folder_compare.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::places {

namespace {

// "/" or "\" separated, no empty, "." or ".." part, no leading separator or drive.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  // Runs once more when `start` equals the size, so a trailing separator as in "a/" yields an
  // empty part and is refused.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

LocalMatch compare_local_folder(const std::vector<engine::blobs::FileEntry>& files,
                                const std::filesystem::path& folder) {
  LocalMatch match;
  for (const engine::blobs::FileEntry& file : files) {
    if (!plain_relative(file.path)) continue;
    // A name on this PC may hold a "\" itself; lists from other PCs use it as a separator.
    std::string separated = file.path;
    for (char& c : separated) {
      if (c == '\\') c = '/';
    }
    struct stat st {};
    std::filesystem::path candidate = folder / file.path;
    // The path is tried as listed first, since "a\b" can be one file name here; only then is it
    // read as folder "a" with file "b".
    bool found = ::stat(candidate.c_str(), &st) == 0;
    if (!found && separated != file.path) {
      candidate = folder / separated;
      found = ::stat(candidate.c_str(), &st) == 0;
    }
    if (!found || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) != file.size) continue;
    auto digest = engine::blobs::sha256_file_hex(candidate);
    // A file that can't be hashed or has no listed hash counts as differing, never as matched.
    if (digest && !file.sha256.empty() && base::same_ignoring_ascii_case(*digest, file.sha256)) {
      ++match.matched;
    } else {
      ++match.differ;
    }
  }
  return match;
}

}  // namespace montaro::places
