#pragma once
// Recursive change notifications for one folder tree (inotify): one watch per folder, folders
// that appear are watched as they come, and a lost event queue is reported as an error so the
// owner can look at the whole tree again.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace montaro::platform {

struct FolderEvent {
  enum class Kind { access, create, modify, remove, rename, other };
  Kind kind = Kind::other;
  std::vector<std::filesystem::path> paths;  // full paths; may be empty
};

// One notification: an event, or an error of the watcher (overflow among them).
struct FolderNotice {
  std::optional<FolderEvent> event;  // absent for an error
  std::string error;                 // set for an error
};

class FolderWatcher {
 public:
  using Handler = std::function<void(const FolderNotice&)>;

  // Starts watching `folder` and everything below it; `handler` runs on the watcher's own
  // thread until the watcher is destroyed (the destructor waits for a running call to end, so the
  // handler must not destroy its own watcher). A folder that appears comes with what it already
  // holds; a move within the tree is one rename event with both paths. Reads are not reported.
  // Fails when `folder` is not a folder that can be watched.
  static base::Result<std::unique_ptr<FolderWatcher>> start(const std::filesystem::path& folder,
                                                            Handler handler);
  virtual ~FolderWatcher() = default;

 protected:
  FolderWatcher() = default;
};

}  // namespace montaro::platform
