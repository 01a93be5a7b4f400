#pragma once
// What a share's folder watcher does with each notice: mark the share changed, unless the notice
// is a read or touches only the staging folders of downloads (".montaro-partial").

#include <chrono>
#include <string_view>

#include "app/core/share_table.hpp"
#include "platform/folder_watcher.hpp"

namespace montaro::shares {

// True for a notice that should make the share publish again: a watcher error (events may have
// been lost), an event without paths, or one with a path outside every ".montaro-partial".
bool is_share_change(const platform::FolderNotice& notice);

// Any component of the path, split at "\" and "/" after a drive or network prefix, is exactly
// ".montaro-partial".
bool in_partial_folder(std::string_view path);

// Runs on the watcher's thread; takes only the watch state's own lock.
void share_watch_event(core::WatchState& watch, const platform::FolderNotice& notice,
                       std::chrono::steady_clock::time_point now);

}  // namespace montaro::shares
