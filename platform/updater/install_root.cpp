/*
 * Moves an install root from one version folder to another by re-pointing a single link, and
 * undoes such a move. switch_current checks the folder, reads what the link names, then points the
 * link anew and syncs the root; its result is all that switch_back needs. The link is read before
 * it is changed, because afterwards the old name would be lost.
 */
#include "platform/updater/install_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error_domain.hpp"
#include "base/remove_tree.hpp"
#include "base/unique_fd.hpp"
#include "platform/folder_link.hpp"
#include "platform/updater/detail/plain_name.hpp"
#include "platform/updater/update_error.hpp"

namespace montaro::platform::updater {

namespace {

namespace fs = std::filesystem;

base::Error switch_error(std::string what, int err) {
  return base::Error("The installed copy could not be switched", UpdateError::file_system)
      .caused_by(std::move(what))
      .caused_by(base::os_error_text(err));
}

base::Error switch_error(std::string what, const base::Error& cause) {
  base::Error out("The installed copy could not be switched", UpdateError::file_system);
  out = std::move(out).caused_by(std::move(what));
  // The cause's whole chain is carried over, so the lower texts stay readable beneath the new
  // headline.
  for (const std::string& text : cause.chain()) out = std::move(out).caused_by(text);
  return out;
}

bool version_name(std::string_view name) {
  // A link named "current" that leads to "current" would lead to itself.
  return detail::is_plain_name(name) && name != k_current_link;
}

base::Status sync_folder(const fs::path& folder) {
  // A new or renamed link is a change to the folder, so it is the folder that must be synced for
  // it to outlast a crash.
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    return base::fail(switch_error("sync " + folder.string(), errno));
  return {};
}

// `current` leads to `target`, made or replaced in one step.
base::Status point_current(const fs::path& root, const std::string& target) {
  const fs::path link = root / k_current_link;
  auto before = link_target(link);
  if (!before) return base::fail(switch_error("read " + link.string(), before.error()));
  auto pointed = *before ? replace_link(link, target) : create_link(link, target);
  if (!pointed)
    return base::fail(switch_error("point " + link.string() + " at " + target, pointed.error()));
  return sync_folder(root);
}

}  // namespace

base::Result<std::optional<std::string>> current_folder(const fs::path& root) {
  auto target = link_target(root / k_current_link);
  if (!target) return base::fail(switch_error("read the current link", target.error()));
  if (!*target) return std::optional<std::string>();
  return std::optional<std::string>((*target)->string());
}

base::Result<Switched> switch_current(const fs::path& root, const std::string& version_folder) {
  if (!version_name(version_folder)) {
    return base::fail(switch_error("not a folder name: " + version_folder, EINVAL));
  }
  struct stat st {};
  // lstat does not follow links, so a link to a folder is refused just as a file is.
  if (::lstat((root / version_folder).c_str(), &st) != 0) {
    return base::fail(switch_error("find " + version_folder, errno));
  }
  if (!S_ISDIR(st.st_mode))
    return base::fail(switch_error(version_folder + " is no folder", ENOTDIR));
  auto previous = current_folder(root);
  if (!previous) return base::fail(std::move(previous).error());
  if (auto pointed = point_current(root, version_folder); !pointed)
    return base::fail(std::move(pointed).error());
  return Switched{std::move(*previous), version_folder};
}

base::Status switch_back(const fs::path& root, const Switched& switched) {
  if (switched.previous) {
    if (auto pointed = point_current(root, *switched.previous); !pointed) return pointed;
  } else {
    // ENOENT means the link is already gone, which is the state wanted.
    if (::unlink((root / k_current_link).c_str()) != 0 && errno != ENOENT) {
      return base::fail(switch_error("remove the current link", errno));
    }
    if (auto synced = sync_folder(root); !synced) return synced;
  }
  // The link has left this folder by now, so it does not lead to a removed one. Switching "0.4.9"
  // to itself gives a previous equal to now, and the folder stays because it is still in use. The
  // name is checked again since an empty one would remove the root itself.
  if (version_name(switched.now) && switched.previous != switched.now) {
    if (const auto why = base::remove_tree_no_follow_reason(root / switched.now); why) {
      return base::fail(switch_error("remove " + switched.now, why.value()));
    }
  }
  return {};
}

}  // namespace montaro::platform::updater
