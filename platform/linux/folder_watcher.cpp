// Interim: watching is not built yet; owners fall back to looking again on their own.
#include "platform/folder_watcher.hpp"

namespace montaro::platform {

base::Result<std::unique_ptr<FolderWatcher>> FolderWatcher::start(const std::filesystem::path&,
                                                                  Handler) {
  return base::fail("folder watching isn't built yet");
}

}  // namespace montaro::platform
