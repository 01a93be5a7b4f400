/*
 * Decides from a watcher's notice whether a share has changed and, if so, marks its watch state.
 * share_watch_event asks is_share_change, which judges the kind of event and gives its paths to
 * in_partial_folder until one lies outside staging.
 */
#include "app/shares/share_watch_event.hpp"

#include <mutex>

namespace montaro::shares {

namespace {

constexpr std::string_view k_partial = ".montaro-partial";

bool separator(char c) { return c == '\\' || c == '/'; }

// "C:" or "\\server\share" (either separator): not components of the folder itself.
std::string_view without_prefix(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // No separator need follow the drive: "D:.montaro-partial" leaves ".montaro-partial", which
    // still matches.
    return path.substr(2);
  }
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    std::string_view rest = path.substr(2);
    // Drops the server, then the share: "\\server\share\a" leaves "a". A prefix that ends early
    // leaves an empty rest.
    for (int part = 0; part < 2; ++part) {
      std::size_t end = 0;
      while (end < rest.size() && !separator(rest[end])) ++end;
      rest = rest.substr(end == rest.size() ? end : end + 1);
    }
    return rest;
  }
  return path;
}

}  // namespace

bool in_partial_folder(std::string_view path) {
  std::string_view rest = without_prefix(path);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !separator(rest[end])) ++end;
    if (rest.substr(0, end) == k_partial) return true;
    rest = rest.substr(end == rest.size() ? end : end + 1);
  }
  return false;
}

bool is_share_change(const platform::FolderNotice& notice) {
  if (!notice.event) return true;
  const platform::FolderEvent& event = *notice.event;
  if (event.kind == platform::FolderEvent::Kind::access) return false;
  if (event.paths.empty()) return true;
  for (const auto& path : event.paths) {
    // One path outside is enough, so a finished download renamed out of staging counts as a
    // change.
    if (!in_partial_folder(path.native())) return true;
  }
  return false;
}

void share_watch_event(core::WatchState& watch, const platform::FolderNotice& notice,
                       std::chrono::steady_clock::time_point now) {
  if (!is_share_change(notice)) return;
  std::lock_guard held(watch.mutex);
  // Flag and time are set under one lock, so a reader holding it sees both or neither.
  watch.changed = true;
  watch.changed_at = now;
}

}  // namespace montaro::shares
