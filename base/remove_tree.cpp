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

void remove_below(int parent, const std::string& name, int depth) {
  struct stat status {};
  if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  if (depth < k_remove_depth_limit) {
    UniqueFd inner(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner) {
      for (const std::string& inner_name : list_folder(inner.get()).value_or(std::vector<std::string>{}))
        remove_below(inner.get(), inner_name, depth + 1);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void remove_tree_beneath(int parent, const std::string& name) { remove_below(parent, name, 0); }

bool remove_tree_no_follow(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  const std::filesystem::path clean(text);
  const std::string name = clean.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  const std::filesystem::path parent_path =
      clean.has_parent_path() ? clean.parent_path() : std::filesystem::path(".");
  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return errno == ENOENT;
  remove_below(parent.get(), name, 0);
  struct stat status {};
  return ::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
         errno == ENOENT;
}

}  // namespace montaro::base
