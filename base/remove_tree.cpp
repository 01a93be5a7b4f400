/*
 * Removes an entry and everything below it, depth first, working relative to open folder
 * descriptors. The public functions all end in remove_below, which carries on past a failed step
 * and keeps only the first errno, through one pointer shared by the whole recursion. Success is
 * judged by a last look at the entry, not by whether some step failed.
 */
#include "base/remove_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/beneath.hpp"
#include "base/unique_fd.hpp"

namespace montaro::base {
namespace {

// Deeper than any folder this program removes: a tree past it is left, not walked without end.
constexpr int k_remove_depth_limit = 64;

// Keeps the system's reason of the first step that failed.
void note_failure(int* first_error) {
  // Reads errno, so it must be called straight after the failing call, before another one can
  // overwrite it.
  if (first_error != nullptr && *first_error == 0) *first_error = errno;
}

void remove_below(int parent, const std::string& name, int depth, int* first_error = nullptr) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that has already gone is what was wanted, so ENOENT is never recorded as a failure.
    if (errno != ENOENT) note_failure(first_error);
    return;
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) note_failure(first_error);
    return;
  }
  // The top entry has depth 0, so folders at depths 0 to 63 are emptied; one at 64 goes only if it
  // is empty already.
  if (depth < k_remove_depth_limit) {
    UniqueFd inner(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder that can't be opened may still be empty, so its removal is tried below regardless.
    if (inner) {
      for (const std::string& inner_name : list_folder(inner.get()).value_or(std::vector<std::string>{}))
        remove_below(inner.get(), inner_name, depth + 1, first_error);
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    note_failure(first_error);
  }
}

}  // namespace

void remove_tree_beneath(int parent, const std::string& name) { remove_below(parent, name, 0); }

bool remove_tree_no_follow(const std::filesystem::path& path) {
  return !remove_tree_no_follow_reason(path);
}

std::error_code remove_tree_no_follow_reason(const std::filesystem::path& path) {
  // "a/b/" would give an empty filename, so trailing slashes go first; "/" itself stays and is
  // refused below for its empty name.
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const std::filesystem::path clean(text);
  const std::string name = clean.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const std::filesystem::path parent_path =
      clean.has_parent_path() ? clean.parent_path() : std::filesystem::path(".");
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    // Without the parent folder the entry can't exist either, which counts as success.
    if (errno == ENOENT) return {};
    return {errno, std::generic_category()};
  }
  int first_error = 0;
  remove_below(parent.get(), name, 0, &first_error);
  struct stat status {};
  // Absence wins over first_error: a step may have failed and the entry be gone all the same.
  if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return {};
  }
  // Something stands there still: a tree deeper than the limit leaves no reason of its own.
  return {first_error != 0 ? first_error : ENOTEMPTY, std::generic_category()};
}

}  // namespace montaro::base
